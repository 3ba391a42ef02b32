// The kernel's connector mode lists, read from a small copy of the drm class folder; the X
// server's RandR replies read from their bytes.
#include "display_settings_linux.h"
#include "display_places.h"
#include "display_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct fixture_file {
    const char* path;
    const char* text;
};

// The X server is kept out of these tests: without DISPLAY it is never asked.
class no_display : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        had_display = display != nullptr;
        saved_display = had_display ? display : "";
        unsetenv("DISPLAY");
    }
    void TearDown() override {
        release_display_services();
        if (had_display) {
            setenv("DISPLAY", saved_display.c_str(), 1);
        }
    }
    bool had_display = false;
    std::string saved_display;
};

class kernel_modes : public no_display {
protected:
    void SetUp() override {
        no_display::SetUp();
        char name[] = "/tmp/pw-drm-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        saved_folder = settable_display_places().drm_class_folder;
        settable_display_places().drm_class_folder = root.c_str();
    }
    void TearDown() override {
        settable_display_places().drm_class_folder = saved_folder;
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            std::remove(it->c_str());
        }
        rmdir(root.c_str());
        no_display::TearDown();
    }

    void make(const std::vector<fixture_file>& files) {
        for (const fixture_file& file : files) {
            const std::string path = root + "/" + file.path;
            // Folders on the way, each made once.
            for (std::size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
                 slash = path.find('/', slash + 1)) {
                const std::string folder = path.substr(0, slash);
                if (mkdir(folder.c_str(), 0700) == 0) {
                    made.push_back(folder);
                }
            }
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr) << path;
            std::fputs(file.text, out);
            std::fclose(out);
            made.push_back(path);
        }
    }

    // Every mode read as "bits/green WxH", or the outcome when it is not done. Each visit is
    // a run of its own unless within_run.
    static std::string visited(bool within_run = false) {
        display_reading reading;
        read_display_services(reading);
        if (!within_run) {
            release_display_services();
        }
        if (reading.direct_draw == direct_draw_outcome::failed) {
            return "failed";
        }
        if (reading.direct_draw == direct_draw_outcome::missing) {
            return "missing";
        }
        std::string text;
        for (const direct_draw_mode& mode : reading.direct_draw_modes) {
            char line[64];
            std::snprintf(line, sizeof line, "%u/%#x %ux%u;", mode.bit_count, mode.green_mask,
                          mode.width, mode.height);
            text += line;
        }
        return text;
    }

    std::string root;
    const char* saved_folder = nullptr;
    std::vector<std::string> made;
};

TEST_F(kernel_modes, connected_connectors_give_their_modes_in_order) {
    make({
        {"card0/dev", "226:0\n"},
        {"card0-DP-1/status", "disconnected\n"},
        {"card0-DP-1/modes", "3840x2160\n"},
        {"card0-HDMI-A-1/status", "connected\n"},
        {"card0-HDMI-A-1/modes", "1920x1080\n1280x720\n1920x1080i\n\nbogus\n720x576\n"},
        {"card0-eDP-1/status", "connected\n"},
        {"card0-eDP-1/modes", ""},
        {"card1-VGA-1/status", "connected"},
        {"card1-VGA-1/modes", "1024x768"},
        {"version", "drm 1.1.0 20060810\n"},
    });
    EXPECT_EQ(visited(),
              "32/0xff00 1920x1080;32/0xff00 1280x720;32/0xff00 1920x1080;32/0xff00 720x576;"
              "32/0xff00 1024x768;");
}

// Within a run the folder is listed once, but each reading takes the connectors' modes anew.
TEST_F(kernel_modes, folder_listed_once_a_run_modes_read_by_every_reading) {
    make({{"card0-DP-1/status", "connected\n"}, {"card0-DP-1/modes", "1024x768\n"}});
    EXPECT_EQ(visited(true), "32/0xff00 1024x768;");
    make({{"card0-DP-1/modes", "1280x720\n"},
          {"card0-HDMI-A-1/status", "connected\n"},
          {"card0-HDMI-A-1/modes", "1920x1080\n"}});
    EXPECT_EQ(visited(true), "32/0xff00 1280x720;") << "a connector listed after the first reading";
    release_display_services();
    EXPECT_EQ(visited(), "32/0xff00 1280x720;32/0xff00 1920x1080;") << "the next run lists anew";
}

TEST_F(kernel_modes, unreadable_or_absent_lists_give_nothing) {
    EXPECT_EQ(visited(), "") << "an empty drm folder";

    make({{"card0-HDMI-A-1/status", "connected\n"}});
    EXPECT_EQ(visited(), "failed") << "a connected connector without a modes file";

    const std::string gone = root + "/absent";
    settable_display_places().drm_class_folder = gone.c_str();
    EXPECT_EQ(visited(), "missing");
    settable_display_places().drm_class_folder = root.c_str();
}

TEST_F(no_display, gives_no_setting_and_reads_afresh_each_time) {
    display_reading reading;
    reading.settings.assign(3, {32, 640, 480});  // left over from an earlier reading
    read_display_services(reading);
    EXPECT_TRUE(reading.settings.empty());
    read_display_services(reading);
    EXPECT_TRUE(reading.settings.empty());
}

// Replies as the X protocol lays them out: little-endian fields after a 32-byte head whose
// length counts the 4-byte units beyond it.
struct reply_bytes {
    std::vector<std::uint8_t> bytes;
    reply_bytes& u8(std::uint32_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    reply_bytes& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
    reply_bytes& u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
    reply_bytes& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

// Screen resources: one CRTC (0x500), outputs 0x300 and 0x301, modes 0x41 800x1280 and
// 0x40 1024x768 (named "a" and "b", 2 bytes padded to 4), each count as given.
std::vector<std::uint8_t> screen_resources(std::uint32_t outputs = 2, std::uint32_t modes = 2,
                                           std::uint32_t names = 2) {
    reply_bytes r;
    r.u8(1).u8(0).u16(7).u32((4 * 3 + 32 * 2 + 4) / 4).u32(1).u32(99);
    r.u16(1).u16(outputs).u16(modes).u16(names).zeros(8);
    r.u32(0x500).u32(0x300).u32(0x301);
    r.u32(0x41).u16(800).u16(1280).zeros(18).u16(1).u32(0);
    r.u32(0x40).u16(1024).u16(768).zeros(18).u16(1).u32(0);
    r.u8('a').u8('b').zeros(2);
    return r.bytes;
}

// Output information: connected on CRTC 0x500, which it lists with one more, its modes as
// given, one clone and the name "eDP".
std::vector<std::uint8_t> output_info(const std::vector<std::uint32_t>& ids, std::uint32_t claimed,
                                      std::uint32_t name = 3) {
    reply_bytes r;
    r.u8(1).u8(0).u16(8).u32(static_cast<std::uint32_t>(1 + 2 + ids.size() + 1 + 1));
    r.u32(1).u32(0x500).u32(0).u32(0).u8(0).u8(0);
    r.u16(2).u16(claimed).u16(1).u16(1).u16(name);
    r.u32(0x500).u32(0x501);
    for (const std::uint32_t id : ids) {
        r.u32(id);
    }
    r.u32(0x301).u8('e').u8('D').u8('P').u8(0);
    return r.bytes;
}

TEST(x_replies, resources_read_only_when_their_counts_fit_the_reply) {
    x_screen_resources read;
    const std::vector<std::uint8_t> told = screen_resources();
    ASSERT_TRUE(read_screen_resources(told.data(), told.size(), read));
    EXPECT_EQ(read.config_time, 99u);
    EXPECT_EQ(read.outputs, (std::vector<std::uint32_t>{0x300, 0x301}));
    ASSERT_EQ(read.modes.size(), 2u);
    EXPECT_EQ(read.modes[0].id, 0x40u) << "sorted by id";
    EXPECT_EQ(read.modes[0].width, 1024u);
    EXPECT_EQ(read.modes[1].height, 1280u);

    // One output, one mode or name bytes more than the reply holds; a head cut short.
    for (const auto& lie : {screen_resources(3), screen_resources(2, 3), screen_resources(2, 2, 5),
                            screen_resources(65535, 65535)}) {
        EXPECT_FALSE(read_screen_resources(lie.data(), lie.size(), read));
    }
    EXPECT_FALSE(read_screen_resources(told.data(), 31, read));
}

TEST(x_replies, output_modes_as_the_crtc_shows_them) {
    x_screen_resources resources;
    const std::vector<std::uint8_t> told = screen_resources();
    ASSERT_TRUE(read_screen_resources(told.data(), told.size(), resources));
    x_output output;
    const std::vector<std::uint8_t> info = output_info({0x41, 0x99, 0x40}, 3);
    ASSERT_TRUE(read_output_info(info.data(), info.size(), output));
    EXPECT_TRUE(output.connected);
    EXPECT_EQ(output.crtc, 0x500u);

    // (CRTC rotation, turned): 0, 90, 180 and 270 degrees, and reflections beside them.
    const std::pair<std::uint32_t, bool> rotations[] = {
        {1, false},     {2, true},       {4, false},      {8, true},
        {2 | 16, true}, {1 | 32, false}, {4 | 16, false}, {8 | 32, true}};
    for (const auto& [rotation, turned] : rotations) {
        reply_bytes crtc;
        crtc.u8(1).u8(0).u16(9).u32(0).u32(1).zeros(8).u32(0x41).u16(rotation).u16(63).zeros(4);
        EXPECT_EQ(crtc_turned(crtc.bytes.data(), crtc.bytes.size()), turned) << rotation;
        EXPECT_FALSE(crtc_turned(crtc.bytes.data(), 25)) << "cut short";
    }

    // Every mode of the output swapped when turned; an id the resources lack gives nothing.
    std::vector<display_setting> settings;
    add_output_modes(resources, output, true, 32, settings);
    add_output_modes(resources, output, false, 24, settings);
    std::string shown;
    for (const display_setting& s : settings) {
        shown += std::to_string(s.bits_per_pixel) + ":" + std::to_string(s.width) + "x" +
                 std::to_string(s.height) + ";";
    }
    EXPECT_EQ(shown, "32:1280x800;32:768x1024;24:800x1280;24:1024x768;");

    output.connected = false;
    settings.clear();
    add_output_modes(resources, output, false, 32, settings);
    EXPECT_TRUE(settings.empty()) << "an output not connected";

    // 65,535 modes claimed, or a name longer than the reply holds: nothing of that output.
    for (const auto& lie :
         {output_info({0x41}, 65535), output_info({0x41}, 2), output_info({0x41}, 1, 9)}) {
        EXPECT_FALSE(read_output_info(lie.data(), lie.size(), output));
    }
    EXPECT_TRUE(read_output_info(info.data(), info.size(), output));
    EXPECT_FALSE(read_output_info(info.data(), 35, output)) << "a head cut short";
}

}  // namespace
