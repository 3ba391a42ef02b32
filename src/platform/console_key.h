// The keys the console gives: what a key press is, apart from how it is read, so that the
// decoding of a terminal's bytes and the line editor share it without the console's services.
#pragma once

#include <cstdint>

// One key: a character (code 0 to 255), or a key without a character, given by its PC
// extended key code.
struct console_key {
    bool extended = false;
    std::uint8_t code = 0;
};

// PC extended key codes.
constexpr std::uint8_t key_f1 = 59;  // F1 to F10 are 59 to 68
constexpr std::uint8_t key_home = 71;
constexpr std::uint8_t key_up = 72;
constexpr std::uint8_t key_page_up = 73;
constexpr std::uint8_t key_left = 75;
constexpr std::uint8_t key_right = 77;
constexpr std::uint8_t key_end = 79;
constexpr std::uint8_t key_down = 80;
constexpr std::uint8_t key_page_down = 81;
constexpr std::uint8_t key_insert = 82;
constexpr std::uint8_t key_delete = 83;
constexpr std::uint8_t key_f11 = 133;
constexpr std::uint8_t key_f12 = 134;

// Character codes the editor and the prompts care about.
constexpr std::uint8_t char_backspace = 8;
constexpr std::uint8_t char_tab = 9;
constexpr std::uint8_t char_line_feed = 10;  // Ctrl+Enter
constexpr std::uint8_t char_enter = 13;
constexpr std::uint8_t char_escape = 27;
