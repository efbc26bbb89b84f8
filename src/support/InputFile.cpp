// Opening input files: regular files only; whole files into memory.
#include "support/InputFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int InputFile_openFd(const char *path, struct stat *info)
{
    // O_NONBLOCK lets a FIFO without a writer open at once, so that fstat can refuse it;
    // on a regular file the flag changes nothing.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

FILE *InputFile_open(const char *path)
{
    struct stat info;
    const int fd = InputFile_openFd(path, &info);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        const int cause = errno;
        close(fd);
        errno = cause;
    }
    return f;
}

int InputFile_readAll(const char *path, char **text, size_t *length)
{
    *text = nullptr;
    *length = 0;
    FILE *f = InputFile_open(path);
    if (!f)
        return 0;
    // The size the file has now is only a first guess: it may grow while it is read.
    struct stat info;
    size_t room = 4096;
    if (fstat(fileno(f), &info) == 0 && info.st_size > 0 &&
        static_cast<uintmax_t>(info.st_size) < SIZE_MAX / 2)
        room = static_cast<size_t>(info.st_size) + 1;
    char *block = static_cast<char *>(malloc(room));
    size_t have = 0;
    int cause = block ? 0 : ENOMEM;
    while (!cause) {
        if (have + 1 == room) {
            char *grown =
                room < SIZE_MAX / 2 ? static_cast<char *>(realloc(block, room * 2)) : nullptr;
            if (!grown) {
                cause = ENOMEM;
                break;
            }
            block = grown;
            room *= 2;
        }
        const size_t got = fread(block + have, 1, room - 1 - have, f);
        have += got;
        if (got == 0) {
            if (ferror(f))
                cause = EIO;
            break;
        }
    }
    fclose(f);
    if (cause) {
        free(block);
        errno = cause;
        return 0;
    }
    block[have] = '\0';
    *text = block;
    *length = have;
    return 1;
}

const char *InputFile_reason(int err)
{
    return err == EINVAL ? "not a regular file" : strerror(err);
}
