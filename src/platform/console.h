// The console: raw bytes out, keys in. On a terminal or Windows console the keys are real
// key presses; when input is a pipe or a file its bytes are the keys.
#pragma once

#include <cstddef>
#include <string_view>

#include "console_key.h"

// Puts the null device on each standard stream that is closed (input for reading, output
// and errors for writing), so that no file opened later can take a standard stream's
// number and be read as keys or written with the dialogue. Called before anything else
// opens a file. False when that could not be done: the process then ends at once.
bool console_fill_closed_streams();
// Prepares the console (raw keys on a terminal) and arranges that it is restored on
// every way out of the process, signals included.
void console_open();
// Gives the console back as it was found. Safe to call more than once.
void console_close();
// From the write of the chosen slot until its report is out, an end signal (interrupt,
// termination, hang-up, quit; on Windows Ctrl+C, Ctrl+Break, the window closed) is only
// noted: the write, its flush and its close finish and are reported, so that the user learns
// whether the file changed. Once one is noted, the report gets report_wait_seconds to get
// out; past them the run ends anyway, with the console given back. Elsewhere an end signal
// ends the run at once. A signal that the starting process ignores stays ignored.
constexpr int report_wait_seconds = 3;
void console_hold_end_signals();
// True once an end signal was noted during the hold: an operation that it interrupted is not
// tried again.
bool console_end_signal_noted();
// Ends the hold (harmless when none was begun). True when an end signal came during it: the
// run then ends at once, without the Enter prompt, returning as from any other end.
bool console_release_end_signals();
// True when input comes from a terminal or console, false for a pipe or a file.
bool console_is_interactive();
// Writes the bytes as they are, at once. Output that cannot take them now (a stream left
// non-blocking by the caller, a slow reader) is waited for; only a closed reader or an error
// drops the rest.
void console_write(std::string_view bytes);
// Blocks until the next key. False once input has ended (pipe or file at its end, or the
// terminal gone): the run then ends with nothing further written. A run put in the
// background whose read the system refuses waits until it is in the foreground again.
bool console_next_key(console_key& key);
// True when the next key is a character (code 32 and up) that is already at hand, as
// during a paste; never waits. False when no such key is known to be there.
bool console_character_waiting();
// The size in character cells of the console that output goes to, as it is now: a
// terminal's window, or a Windows console's screen buffer, whose width is where its lines
// wrap. 0 x 0 when output is not a console. Everything that draws asks here, each time it
// draws, so that a resize is seen.
struct console_size {
    std::size_t columns = 0;
    std::size_t rows = 0;
};
console_size console_measure();
// True when no other process shares the console (a window opened for the tool alone, as
// by a double-click), so that it closes when the run ends.
bool console_owned_alone();
// Called from console_next_key, while it waits, when the process has been stopped (Ctrl+Z)
// and continued: the shell has written over the screen meanwhile. nullptr for nothing.
void console_set_resume_action(void (*action)());
// The bytes that take the cursor from where it stands in the line being edited to the start
// of the row below it, written when an end signal ends the run meanwhile, so that what comes
// next (the shell's prompt) does not land inside the line. Empty once the line has ended.
// At most console_way_out_size bytes; longer ones are cut off.
constexpr std::size_t console_way_out_size = 32;
void console_set_way_out(std::string_view bytes);
