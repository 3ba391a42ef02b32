// A stand-in for a library planted in a game folder under the name of an X library: it
// leaves the file "planted-library-ran" in the current folder when it is loaded, and offers
// none of the library's functions. Linux only, for the tests.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leave_mark() {
    const int file = open("planted-library-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file >= 0) {
        close(file);
    }
}

}  // namespace
