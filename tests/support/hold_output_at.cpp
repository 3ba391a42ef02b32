// Loaded ahead of a test program (LD_PRELOAD): the first write to standard output that holds
// the text named by PW_HOLD_OUTPUT_AT first stops the output of the terminal it goes to, as
// Ctrl+S does where the terminal takes it, so that this write waits. That is a user stopping
// the output just as that text comes, which a test could only hit by chance from outside. The
// output stays stopped: the test ends the run meanwhile.
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool held = false;

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto real =
        reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    static const char* const text = std::getenv("PW_HOLD_OUTPUT_AT");
    if (!held && fd == STDOUT_FILENO && text != nullptr &&
        memmem(bytes, count, text, std::strlen(text)) != nullptr) {
        held = true;
        tcflow(fd, TCOOFF);
    }
    return real(fd, bytes, count);
}
