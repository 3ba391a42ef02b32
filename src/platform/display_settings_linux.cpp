// Linux stand-ins for the Windows display services. The display settings are the modes of
// the X server's connected outputs (RandR through xcb, opened at run time so that the tool
// runs without it); DirectDraw's modes are the kernel's connector mode lists.
#include "display_settings.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "display_settings_linux.h"

namespace {

struct xcb_functions {
    decltype(&xcb_connect) connect;
    decltype(&xcb_disconnect) disconnect;
    decltype(&xcb_connection_has_error) has_error;
    decltype(&xcb_get_setup) get_setup;
    decltype(&xcb_setup_roots_iterator) roots_iterator;
    decltype(&xcb_screen_next) screen_next;
    decltype(&xcb_setup_pixmap_formats) pixmap_formats;
    decltype(&xcb_setup_pixmap_formats_length) pixmap_formats_length;
    decltype(&xcb_get_file_descriptor) file_descriptor;
    decltype(&xcb_flush) flush;
    decltype(&xcb_poll_for_reply) poll_for_reply;
    decltype(&xcb_poll_for_queued_event) poll_for_queued_event;
    decltype(&xcb_prefetch_extension_data) prefetch_extension_data;
    decltype(&xcb_get_extension_data) get_extension_data;
    decltype(&xcb_query_extension) query_extension;
    xcb_extension_t* randr_id;
    decltype(&xcb_randr_query_version) query_version;
    decltype(&xcb_randr_get_screen_resources_current) get_resources;
    decltype(&xcb_randr_get_output_info) get_output_info;
    decltype(&xcb_randr_get_crtc_info) get_crtc_info;
};

template <typename symbol>
bool look_up(void* library, const char* name, symbol& target) {
    void* address = dlsym(library, name);
    target = reinterpret_cast<symbol>(address);
    return address != nullptr;
}

bool look_up_all(void* xcb, void* randr, xcb_functions& f) {
    return look_up(xcb, "xcb_connect", f.connect) && look_up(xcb, "xcb_disconnect", f.disconnect) &&
           look_up(xcb, "xcb_connection_has_error", f.has_error) &&
           look_up(xcb, "xcb_get_setup", f.get_setup) &&
           look_up(xcb, "xcb_setup_roots_iterator", f.roots_iterator) &&
           look_up(xcb, "xcb_screen_next", f.screen_next) &&
           look_up(xcb, "xcb_setup_pixmap_formats", f.pixmap_formats) &&
           look_up(xcb, "xcb_setup_pixmap_formats_length", f.pixmap_formats_length) &&
           look_up(xcb, "xcb_get_file_descriptor", f.file_descriptor) &&
           look_up(xcb, "xcb_flush", f.flush) &&
           look_up(xcb, "xcb_poll_for_reply", f.poll_for_reply) &&
           look_up(xcb, "xcb_poll_for_queued_event", f.poll_for_queued_event) &&
           look_up(xcb, "xcb_prefetch_extension_data", f.prefetch_extension_data) &&
           look_up(xcb, "xcb_get_extension_data", f.get_extension_data) &&
           look_up(xcb, "xcb_query_extension", f.query_extension) &&
           look_up(randr, "xcb_randr_id", f.randr_id) &&
           look_up(randr, "xcb_randr_query_version", f.query_version) &&
           look_up(randr, "xcb_randr_get_screen_resources_current", f.get_resources) &&
           look_up(randr, "xcb_randr_get_output_info", f.get_output_info) &&
           look_up(randr, "xcb_randr_get_crtc_info", f.get_crtc_info);
}

// How long the run waits for the X server: name lookup, connection and every reply together.
// A server here answers within milliseconds, one behind an SSH forward within a second or so;
// a stale DISPLAY (a dead forward, a name server that never answers) costs no more.
constexpr std::chrono::milliseconds x_server_wait{4000};

// One query of the X server, shared by the run and the worker that asks. The worker writes
// the answer and done; the run may give up, after which it never reads them again.
struct x_query {
    xcb_functions f{};
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool given_up = false;
    int socket = -1;  // the connection's own, from the connect until the worker closes it
    std::vector<display_setting> settings;
};

// Little-endian fields of a reply, as the server sent them.
std::uint32_t field16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
std::uint32_t field32(const std::uint8_t* p) { return field16(p) | field16(p + 2) << 16; }

// A reply is its 32 bytes and 4 times the length it states beyond them.
std::size_t reply_size(const void* reply) {
    return 32 + std::size_t{4} * field32(static_cast<const std::uint8_t*>(reply) + 4);
}

// Waits for the reply to a request, without a limit of its own: the run stops waiting at
// its deadline and shuts the socket down, which ends this wait, and the reading of a long
// reply, with an error of the connection. Each poll reads what has come; no events are
// asked for, and those a server sends anyway are dropped as they come: a flood fills nothing.
void* reply_of(const xcb_functions& f, xcb_connection_t* connection, unsigned int sequence) {
    if (f.flush(connection) <= 0) {
        return nullptr;
    }
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (f.poll_for_reply(connection, sequence, &reply, &error) != 0) {
            std::free(error);
            return reply;
        }
        while (xcb_generic_event_t* event = f.poll_for_queued_event(connection)) {
            std::free(event);
        }
        if (f.has_error(connection) != 0) {
            return nullptr;
        }
        pollfd readable{f.file_descriptor(connection), POLLIN, 0};
        poll(&readable, 1, -1);
    }
}

std::uint32_t bits_per_pixel_of_screen(const xcb_functions& f, const xcb_setup_t* setup, int number,
                                       xcb_window_t& root) {
    xcb_screen_iterator_t screens = f.roots_iterator(setup);
    for (int i = 0; i < number && screens.rem > 0; ++i) {
        f.screen_next(&screens);
    }
    if (screens.rem <= 0) {
        return 0;
    }
    root = screens.data->root;
    const xcb_format_t* formats = f.pixmap_formats(setup);
    for (int i = 0; i < f.pixmap_formats_length(setup); ++i) {
        if (formats[i].depth == screens.data->root_depth) {
            return formats[i].bits_per_pixel;
        }
    }
    return screens.data->root_depth;
}

// Whether the server has RandR. xcb would wait for its own extension query inside the first
// RandR request, where a flood would not be dropped, so it is sent ahead and a query of our
// own after it is awaited: once that reply is in, xcb's is too.
bool has_randr(const xcb_functions& f, xcb_connection_t* connection) {
    f.prefetch_extension_data(connection, f.randr_id);
    static constexpr char randr_name[] = "RANDR";
    const unsigned int asked =
        f.query_extension(connection, sizeof randr_name - 1, randr_name).sequence;
    void* reply = reply_of(f, connection, asked);
    std::free(reply);
    const xcb_query_extension_reply_t* randr =
        reply != nullptr ? f.get_extension_data(connection, f.randr_id) : nullptr;
    return randr != nullptr && randr->present != 0;  // an absent one's requests end the link
}

// The modes of every connected output, in two rounds of requests: the screen's resources;
// each output's information and each CRTC's rotation. A reply that does not come or does not
// add up costs what it would have told.
void read_x_modes(const xcb_functions& f, xcb_connection_t* connection, int screen_number,
                  std::vector<display_setting>& settings) {
    xcb_window_t root = 0;
    const std::uint32_t bits =
        bits_per_pixel_of_screen(f, f.get_setup(connection), screen_number, root);
    if (bits == 0 || !has_randr(f, connection)) {
        return;
    }
    // The version first, as every RandR client must. The current resources: asking for fresh
    // ones makes the server probe the hardware.
    const unsigned int version_asked =
        f.query_version(connection, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION).sequence;
    const unsigned int resources_asked = f.get_resources(connection, root).sequence;
    std::free(reply_of(f, connection, version_asked));
    auto* told = static_cast<std::uint8_t*>(reply_of(f, connection, resources_asked));
    x_screen_resources resources;
    const bool added_up =
        told != nullptr && read_screen_resources(told, reply_size(told), resources);
    std::free(told);
    if (!added_up) {
        return;
    }
    // Each output's information and each CRTC's together, in one round.
    std::vector<unsigned int> asked;
    for (const std::uint32_t output : resources.outputs) {
        asked.push_back(f.get_output_info(connection, output, resources.config_time).sequence);
    }
    for (const std::uint32_t crtc : resources.crtcs) {
        asked.push_back(f.get_crtc_info(connection, crtc, resources.config_time).sequence);
    }
    std::vector<x_output> outputs(resources.outputs.size());
    std::vector<std::uint32_t> turned;
    for (std::size_t a = 0; a < asked.size(); ++a) {
        auto* reply = static_cast<std::uint8_t*>(reply_of(f, connection, asked[a]));
        if (reply != nullptr && a < outputs.size()) {
            read_output_info(reply, reply_size(reply), outputs[a]);
        } else if (reply != nullptr && crtc_turned(reply, reply_size(reply))) {
            turned.push_back(resources.crtcs[a - outputs.size()]);
        }
        std::free(reply);
    }
    std::sort(turned.begin(), turned.end());
    for (const x_output& output : outputs) {
        const bool on_turned = std::binary_search(turned.begin(), turned.end(), output.crtc);
        add_output_modes(resources, output, output.crtc != 0 && on_turned, bits, settings);
    }
}

// Hands the connection's socket (-1: none) to the run, to shut down if it gives up; false
// once it has.
bool hand_socket_over(x_query& query, int socket) {
    const std::lock_guard<std::mutex> guard(query.lock);
    query.socket = socket;
    return !query.given_up;
}

void* ask_x_server(void* argument) {
    x_query& query = *static_cast<x_query*>(argument);
    const xcb_functions& f = query.f;
    int screen_number = 0;
    xcb_connection_t* connection = f.connect(nullptr, &screen_number);
    std::vector<display_setting> settings;
    if (f.has_error(connection) == 0 && hand_socket_over(query, f.file_descriptor(connection))) {
        read_x_modes(f, connection, screen_number, settings);
    }
    hand_socket_over(query, -1);  // closed now: its number may soon be another file's
    f.disconnect(connection);
    {
        const std::lock_guard<std::mutex> guard(query.lock);
        if (!query.given_up) {
            query.settings = std::move(settings);  // else freed here: nobody reads it
        }
        query.done = true;
    }
    query.answered.notify_one();
    return nullptr;
}

// The folders that hold the system's libraries: the one the process's C library came from,
// and its twin under /usr where /lib is not merged into it. Asked of the C library already
// loaded (RTLD_NOLOAD), so nothing is searched.
std::vector<std::string> system_library_folders() {
    void* c_library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    char origin[PATH_MAX] = {};
    const bool found = c_library != nullptr && dlinfo(c_library, RTLD_DI_ORIGIN, origin) == 0;
    if (c_library != nullptr) {
        dlclose(c_library);
    }
    if (!found || origin[0] != '/') {
        return {};
    }
    std::vector<std::string> folders{origin};
    if (!folders[0].starts_with("/usr/")) {
        folders.push_back("/usr" + folders[0]);
    }
    return folders;
}

// A system library by its full path. A bare name would be looked for in LD_LIBRARY_PATH
// first, where "." or an empty entry is the working folder: the game's, which anyone may fill.
void* open_system_library(const std::vector<std::string>& folders, const char* name, int flags) {
    for (const std::string& folder : folders) {
        if (void* library = dlopen((folder + '/' + name).c_str(), flags)) {
            return library;
        }
    }
    return nullptr;
}

// Given up on, never freed (its worker may still use it), kept in reach for leak checkers.
x_query* volatile given_up_query = nullptr;  // volatile: stored for no reader of ours

// The X server's modes, from a worker, or none when it did not answer within x_server_wait.
// The wait goes in slices, each counted at most as long as planned: time spent stopped
// (Ctrl+Z) is not counted.
std::vector<display_setting> read_x_server() {
    if (const char* name = std::getenv("DISPLAY"); name == nullptr || name[0] == '\0') {
        return {};  // no X server to ask; spares loading the libraries
    }
    // Never unloaded: a worker given up on may still use them.
    constexpr int load_flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    const std::vector<std::string> folders = system_library_folders();
    void* xcb = open_system_library(folders, display_places().xcb_library, load_flags);
    void* randr = xcb != nullptr
                      ? open_system_library(folders, display_places().xcb_randr_library, load_flags)
                      : nullptr;
    auto* query = new x_query;
    if (randr == nullptr || !look_up_all(xcb, randr, query->f)) {
        delete query;
        return {};
    }
    // The one thread beside the run's own. xcb waits without a limit (for the name lookup,
    // the connection, every reply), so the worker does that waiting; it shares nothing with
    // the run but this query, and the run never waits for it past the deadline. It takes no
    // signal: they stay with the run's thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t worker;
    const bool started = pthread_create(&worker, nullptr, ask_x_server, query) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        delete query;
        return {};
    }
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(query->lock);
    for (clock::duration waited{}; !query->done && waited < x_server_wait;) {
        const clock::duration slice =
            std::min<clock::duration>(std::chrono::milliseconds(50), x_server_wait - waited);
        const clock::time_point start = clock::now();
        query->answered.wait_until(lock, start + slice, [query] { return query->done; });
        waited += std::min(slice, clock::now() - start);
    }
    if (!query->done) {
        query->given_up = true;
        if (query->socket >= 0) {
            shutdown(query->socket, SHUT_RDWR);  // ends the worker's waiting and reading
        }
        pthread_detach(worker);
        given_up_query = query;
        return {};
    }
    std::vector<display_setting> settings = std::move(query->settings);
    lock.unlock();
    pthread_join(worker, nullptr);
    delete query;
    return settings;
}

// What the display services hold for a run, from its first reading until released: the X
// server's modes, read once, so that both passes list the same; the kernel's display folder,
// listed once (connectors come and go with the hardware, not between the passes).
struct display_services {
    bool x_read = false;
    std::vector<display_setting> x_settings;
    bool kernel_listed = false;
    bool kernel_found = false;
    std::vector<std::string> kernel_entries;  // sorted by name
};

display_services held;

bool read_whole_file(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    text.clear();
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// Reads the leading decimal number of text at position; false when there is none.
bool read_number(const std::string& text, std::size_t& position, std::uint32_t& number) {
    const std::size_t start = position;
    std::uint64_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[position] - '0');
        if (value > UINT32_MAX) {
            return false;
        }
        ++position;
    }
    number = static_cast<std::uint32_t>(value);
    return position > start;
}

// "1920x1080", possibly followed by a suffix such as "i"; other lines are passed over.
bool parse_kernel_mode(const std::string& line, std::uint32_t& width, std::uint32_t& height) {
    std::size_t position = 0;
    if (!read_number(line, position, width) || position >= line.size() || line[position] != 'x') {
        return false;
    }
    ++position;
    return read_number(line, position, height);
}

void list_kernel_folder() {
    held.kernel_listed = true;
    DIR* folder = opendir(display_places().drm_class_folder);
    if (folder == nullptr) {
        return;
    }
    held.kernel_found = true;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            held.kernel_entries.emplace_back(entry->d_name);
        }
    }
    closedir(folder);
    std::sort(held.kernel_entries.begin(), held.kernel_entries.end());
}

direct_draw_outcome read_kernel_modes(std::vector<direct_draw_mode>& modes) {
    if (!held.kernel_listed) {
        list_kernel_folder();
    }
    if (!held.kernel_found) {
        return direct_draw_outcome::missing;
    }
    const std::string base = std::string(display_places().drm_class_folder) + "/";
    std::string status;
    std::string listing;
    for (const std::string& name : held.kernel_entries) {
        // Only connectors have a status; the cards themselves and other entries have none.
        if (!read_whole_file(base + name + "/status", status)) {
            continue;
        }
        if (status != "connected\n" && status != "connected") {
            continue;
        }
        if (!read_whole_file(base + name + "/modes", listing)) {
            return direct_draw_outcome::failed;
        }
        std::size_t start = 0;
        while (start < listing.size()) {
            std::size_t end = listing.find('\n', start);
            if (end == std::string::npos) {
                end = listing.size();
            }
            direct_draw_mode mode{32, 0xFF00, 0, 0};
            if (parse_kernel_mode(listing.substr(start, end - start), mode.width, mode.height)) {
                modes.push_back(mode);
            }
            start = end + 1;
        }
    }
    return direct_draw_outcome::done;
}

// Reads count 32-bit ids that stand one after another from at on.
void read_ids(const std::uint8_t* at, std::uint32_t count, std::vector<std::uint32_t>& ids) {
    ids.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        ids.push_back(field32(at + std::size_t{4} * i));
    }
}

}  // namespace

bool read_screen_resources(const std::uint8_t* reply, std::size_t size,
                           x_screen_resources& resources) {
    if (size < 32) {
        return false;
    }
    const std::uint32_t crtcs = field16(reply + 16);
    const std::uint32_t outputs = field16(reply + 18);
    const std::uint32_t modes = field16(reply + 20);
    const std::uint32_t names = field16(reply + 22);
    const std::size_t modes_at = 32 + std::size_t{4} * (crtcs + outputs);
    if (modes_at + std::size_t{32} * modes + names > size) {
        return false;
    }
    resources.config_time = field32(reply + 12);
    read_ids(reply + 32, crtcs, resources.crtcs);
    read_ids(reply + 32 + std::size_t{4} * crtcs, outputs, resources.outputs);
    resources.modes.clear();
    for (std::uint32_t m = 0; m < modes; ++m) {
        const std::uint8_t* mode = reply + modes_at + std::size_t{32} * m;
        resources.modes.push_back({field32(mode), field16(mode + 4), field16(mode + 6)});
    }
    std::stable_sort(resources.modes.begin(), resources.modes.end(),
                     [](const x_mode_size& a, const x_mode_size& b) { return a.id < b.id; });
    return true;
}

bool read_output_info(const std::uint8_t* reply, std::size_t size, x_output& output) {
    if (size < 36) {
        return false;
    }
    const std::uint32_t crtcs = field16(reply + 26);
    const std::uint32_t modes = field16(reply + 28);
    const std::uint32_t clones = field16(reply + 32);
    const std::uint32_t name = field16(reply + 34);
    if (36 + std::size_t{4} * (crtcs + modes + clones) + name > size) {
        return false;
    }
    output.connected = reply[24] == XCB_RANDR_CONNECTION_CONNECTED;
    output.crtc = field32(reply + 12);
    read_ids(reply + 36 + std::size_t{4} * crtcs, modes, output.mode_ids);
    return true;
}

bool crtc_turned(const std::uint8_t* reply, std::size_t size) {
    return size >= 32 && (field16(reply + 24) &
                          (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

void add_output_modes(const x_screen_resources& resources, const x_output& output, bool turned,
                      std::uint32_t bits, std::vector<display_setting>& settings) {
    if (!output.connected) {
        return;
    }
    for (const std::uint32_t id : output.mode_ids) {
        const auto found = std::lower_bound(
            resources.modes.begin(), resources.modes.end(), id,
            [](const x_mode_size& mode, std::uint32_t wanted) { return mode.id < wanted; });
        if (found != resources.modes.end() && found->id == id) {
            settings.push_back(turned ? display_setting{bits, found->height, found->width}
                                      : display_setting{bits, found->width, found->height});
        }
    }
}

void read_display_services(display_reading& reading) {
    if (!held.x_read) {
        held.x_read = true;
        held.x_settings = read_x_server();
    }
    reading.settings = held.x_settings;
    reading.direct_draw_modes.clear();
    reading.direct_draw = read_kernel_modes(reading.direct_draw_modes);
}

void release_display_services() { held = display_services{}; }
