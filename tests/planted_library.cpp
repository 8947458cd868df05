// A library put in the folder where the program runs, under the names of libraries it loads. If
// the loader ever takes it from there, its constructor leaves a mark in that folder.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leaveAMark() {
    const int fd = open("planted-library-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace
