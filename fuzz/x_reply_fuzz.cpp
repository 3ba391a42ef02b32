// Arbitrary bytes as the X server's RandR replies, through everything that turns them into
// display modes: the screen resources, an output's information, its CRTC's rotation, and the
// output's modes as the screen shows them. Each reply lies in a buffer of exactly its size, so
// that a read past its end is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display_settings_linux.h"

namespace {

// A broken promise is a crash, which libFuzzer reports with the input that caused it.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "x_reply_fuzz: %s\n", what);
        std::abort();
    }
}

std::uint32_t count_at(const std::vector<std::uint8_t>& reply, std::size_t at) {
    return reply.size() >= at + 2 ? reply[at] | static_cast<std::uint32_t>(reply[at + 1]) << 8 : 0;
}

// The next part of the input: its length from two bytes, at most what is left.
std::vector<std::uint8_t> take_part(const std::uint8_t*& data, std::size_t& size) {
    std::size_t length = size;
    if (size >= 2) {
        length = std::min<std::size_t>(size - 2, data[0] | static_cast<std::size_t>(data[1]) << 8);
        data += 2;
        size -= 2;
    }
    std::vector<std::uint8_t> part(data, data + length);
    data += length;
    size -= length;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> resources_reply = take_part(data, size);
    const std::vector<std::uint8_t> output_reply = take_part(data, size);
    const std::vector<std::uint8_t> crtc_reply(data, data + size);

    x_screen_resources resources;
    if (!read_screen_resources(resources_reply.data(), resources_reply.size(), resources)) {
        resources = {};
    } else {
        // Each output a 4-byte id and each mode 32 bytes, after the 32 of the reply's head.
        check(resources.outputs.size() == count_at(resources_reply, 18), "outputs counted");
        check(resources.modes.size() == count_at(resources_reply, 20), "modes counted");
        check(32 + 4 * resources.outputs.size() + 32 * resources.modes.size() <=
                  resources_reply.size(),
              "resources beyond the reply");
    }
    x_output output;
    if (read_output_info(output_reply.data(), output_reply.size(), output)) {
        check(output.mode_ids.size() == count_at(output_reply, 28), "mode ids counted");
        check(36 + 4 * output.mode_ids.size() <= output_reply.size(), "ids beyond the reply");
    } else {
        output = {};
    }
    const bool turned = crtc_turned(crtc_reply.data(), crtc_reply.size());
    check(!turned || crtc_reply.size() >= 32, "a turn read from a short reply");

    std::vector<display_setting> settings;
    add_output_modes(resources, output, turned, 32, settings);
    check(output.connected || settings.empty(), "modes of an output not connected");
    check(settings.size() <= output.mode_ids.size(), "more modes than the output names");
    for (const display_setting& setting : settings) {
        const std::uint32_t width = turned ? setting.height : setting.width;
        const std::uint32_t height = turned ? setting.width : setting.height;
        bool described = false;
        for (const x_mode_size& mode : resources.modes) {
            described = described || (mode.width == width && mode.height == height);
        }
        check(setting.bits_per_pixel == 32 && described, "a mode the resources do not hold");
    }
    return 0;
}
