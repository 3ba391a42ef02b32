/*
 * Tests the three mode sources and the full list build. The sources filter a display_reading by
 * colour depth into packed sizes, and the list build runs over readings scripted through the
 * global `scripted`. Each result is compared as text: sizes as WxH separated by spaces, "" for an
 * empty list and "nothing" for no answer at all. The last test swaps read_display_for_build and
 * puts the saved reader back when it ends.
 */
#include "mode_sources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A space goes only between sizes, so a single size has no leading or trailing blank.
template <typename number>
void add_size(std::string& text, number width, number height) {
    if (!text.empty()) {
        text += ' ';
    }
    text += std::to_string(width);
    text += 'x';
    text += std::to_string(height);
}

// An absent answer prints as "nothing", so it cannot be mistaken for an empty list, which prints
// as "".
std::string text_of(const std::optional<std::vector<packed_mode>>& modes) {
    if (!modes) {
        return "nothing";
    }
    std::string text;
    for (packed_mode mode : *modes) {
        // Width comes from the high 16 bits and height from the low 16, the same order add_mode
        // checks.
        add_size(text, mode >> 16, mode & 0xFFFF);
    }
    return text;
}

// Starts at row 1, so row 0 is never printed, and reads columns 1 and 2 as width and height.
std::string text_of(const mode_table& table) {
    std::string text;
    for (std::size_t row = 1; row < table.rows.size(); ++row) {
        add_size(text, table.rows[row][1], table.rows[row][2]);
    }
    return text;
}

// A size without width or height is no mode: packed, 0x0 would end the listing, and 0xH or
// Wx0 could not be picked. The kernel's list and the X server may both report one.
TEST(mode_source_rules, sizes_without_width_or_height_are_left_out) {
    display_reading reading;
    reading.settings = {{32, 0, 0}, {32, 1280, 720}, {32, 0, 768}, {24, 1024, 0}, {32, 800, 600}};
    reading.direct_draw = direct_draw_outcome::done;
    reading.direct_draw_modes = {{32, 0xFF00, 0, 0}, {32, 0xFF00, 1920, 1080}, {32, 0xFF00, 0, 5}};
    // Traced at depth 32, where GDI's partner is 24: 0x0, 0x768 and 1024x0 are dropped, leaving
    // 1280x720 and 800x600.
    EXPECT_EQ(text_of(gdi_modes(reading, 32)), "1280x720 800x600");
    EXPECT_EQ(text_of(open_gl_modes(reading, 32)), "1280x720 800x600");
    EXPECT_EQ(text_of(direct_x_modes(reading, 32)), "1920x1080");
}

TEST(mode_source_rules, display_settings_by_depth) {
    // One size per depth, a repeat at another refresh rate, and a size offered only at 24 bits.
    display_reading reading;
    reading.settings = {{32, 1920, 1080}, {8, 640, 480},    {15, 800, 600}, {16, 1024, 768},
                        {24, 1280, 1024}, {32, 1920, 1080}, {4, 320, 200},  {32, 1600, 900}};
    struct case_ {
        std::int32_t depth;
        const char* gdi;
        const char* opengl;
    };
    // At depth 24, GDI also takes every 32-bit setting, in reading order with repeats kept, while
    // OpenGL takes 24 only. Depth 1 matches nothing and has no partner, so both give "".
    const case_ cases[] = {
        {32, "1920x1080 1280x1024 1920x1080 1600x900", "1920x1080 1920x1080 1600x900"},
        {24, "1920x1080 1280x1024 1920x1080 1600x900", "1280x1024"},
        {16, "800x600 1024x768", "1024x768"},
        {15, "800x600 1024x768", "800x600"},
        {8, "640x480", "640x480"},
        {4, "320x200", "320x200"},
        {1, "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        EXPECT_EQ(text_of(gdi_modes(reading, c.depth)), c.gdi);
        EXPECT_EQ(text_of(open_gl_modes(reading, c.depth)), c.opengl);
    }
    reading.settings.clear();
    EXPECT_EQ(text_of(gdi_modes(reading, 32)), "") << "no setting is an empty answer, not nothing";
}

TEST(mode_source_rules, direct_draw_by_depth_and_green_mask) {
    display_reading reading;
    reading.direct_draw = direct_draw_outcome::done;
    // A 16-bit mode with green mask 0x3E0 counts as 15 bits and 0x7E0 stays 16. A mode that
    // already reports 15 also matches 15, so depth 15 gets three sizes.
    reading.direct_draw_modes = {{32, 0xFF00, 1920, 1080}, {16, 0x3E0, 800, 600},
                                 {16, 0x7E0, 1024, 768},   {16, 0x3E0, 1280, 720},
                                 {24, 0xFF00, 1280, 1024}, {32, 0xFF00, 1920, 1080},
                                 {15, 0x3E0, 640, 480},    {8, 0, 320, 240}};
    struct case_ {
        std::int32_t depth;
        const char* modes;
    };
    const case_ cases[] = {
        {32, "1920x1080 1920x1080"},      {24, "1280x1024"}, {16, "1024x768"},
        {15, "800x600 1280x720 640x480"}, {8, "320x240"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        EXPECT_EQ(text_of(direct_x_modes(reading, c.depth)), c.modes);
    }

    // Failure drops what was reported before it.
    for (direct_draw_outcome outcome :
         {direct_draw_outcome::failed, direct_draw_outcome::missing}) {
        // Any outcome but done gives no answer, even though modes are still in the reading.
        reading.direct_draw = outcome;
        EXPECT_EQ(text_of(direct_x_modes(reading, 32)), "nothing");
    }
}

// The whole list from scripted platform readings: the run's sources over the table.
display_reading scripted;

// Copies the global scripted reading into whatever reading the list build asks for.
void scripted_reading(display_reading& reading) { reading = scripted; }

TEST(mode_source_rules, list_at_32_joins_direct_draw_and_display_settings) {
    const display_services_reading saved = read_display_for_build;
    read_display_for_build = scripted_reading;
    scripted.settings = {
        {32, 1920, 1080}, {32, 1920, 1080}, {24, 1280, 1024}, {16, 800, 600}, {32, 1024, 768}};
    scripted.direct_draw_modes = {
        {32, 0xFF00, 2560, 1440}, {32, 0xFF00, 1024, 768}, {16, 0x7E0, 640, 480}};
    struct case_ {
        direct_draw_outcome direct_draw;
        const char* modes;
    };
    // The expected lists are in ascending order with the repeated 1920x1080 given once. 1280x1024
    // comes from GDI's 24-bit partner, and the 16-bit sizes never appear; without DirectX,
    // 2560x1440 is lost.
    const case_ cases[] = {
        {direct_draw_outcome::done, "1024x768 1280x1024 1920x1080 2560x1440"},
        {direct_draw_outcome::failed, "1024x768 1280x1024 1920x1080"},
        {direct_draw_outcome::missing, "1024x768 1280x1024 1920x1080"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direct_draw));
        scripted.direct_draw = c.direct_draw;
        EXPECT_EQ(text_of(take_display_mode_list()), c.modes);
    }
    read_display_for_build = saved;
}

}  // namespace
