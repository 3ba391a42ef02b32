// Where the Linux display body looks: the folder holding the kernel's display connectors, and the
// X libraries it opens at run time, by name, from the system's library folder. The product uses
// the fixed places (display_places_linux.cpp); tests and the display probe link settable places of
// their own, starting from the same, in place of that file. Also the reading of the X server's
// replies, apart from the waiting for them, for the tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display_settings.h"

struct linux_display_places {
    const char* drm_class_folder;
    const char* xcb_library;
    const char* xcb_randr_library;
};

inline constexpr linux_display_places fixed_display_places = {"/sys/class/drm", "libxcb.so.1",
                                                              "libxcb-randr.so.0"};

const linux_display_places& display_places();

// What the RandR replies say, read from their bytes as the server sent them (size: the
// reply's 32 bytes and 4 times the length it states). Every count is checked against the
// size before anything is read through it; a reply that does not add up reads as false.
struct x_mode_size {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct x_screen_resources {
    std::uint32_t config_time = 0;  // the configuration's time stamp, for the further requests
    std::vector<std::uint32_t> crtcs;
    std::vector<std::uint32_t> outputs;
    std::vector<x_mode_size> modes;  // sorted by id
};

struct x_output {
    bool connected = false;
    std::uint32_t crtc = 0;  // 0: none
    std::vector<std::uint32_t> mode_ids;
};

bool read_screen_resources(const std::uint8_t* reply, std::size_t size,
                           x_screen_resources& resources);
bool read_output_info(const std::uint8_t* reply, std::size_t size, x_output& output);
// Whether a CRTC's information shows it turned by 90 or 270 degrees (a reflection is no turn).
bool crtc_turned(const std::uint8_t* reply, std::size_t size);

// Appends the sizes a connected output offers that the resources describe, as the screen
// shows them: width and height swapped on a turned CRTC.
void add_output_modes(const x_screen_resources& resources, const x_output& output, bool turned,
                      std::uint32_t bits, std::vector<display_setting>& settings);
