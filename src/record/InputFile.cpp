// Opening an input file of the record's loaders.
#include "record/detail/InputFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *InputFile_open(const char *path)
{
    // O_NONBLOCK lets a FIFO without a writer open at once, so that fstat can refuse it;
    // on a regular file the flag changes nothing.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        const int cause = errno;
        close(fd);
        errno = cause;
    }
    return f;
}
