// Temporary-file-and-rename output.
#include "support/OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Text.h"

static void clearOutput(OutputFile *out)
{
    out->stream = nullptr;
    out->path = nullptr;
    out->temp = nullptr;
    out->closed = 0;
}

// Creates a new temporary file beside path: O_EXCL so that simultaneous runs never share
// one, and mode 0666 so that the umask gives the result the permissions fopen would.
static int createTemp(const char *path, char **tempName)
{
    static unsigned counter = 0;
    char *name = nullptr;
    size_t room = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        const unsigned serial = __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED);
        if (!Text_formatInto(&name, &room, "%s.tmp%ld-%u", path, static_cast<long>(getpid()),
                             serial))
            break;
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *tempName = name;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    free(name);
    return -1;
}

FILE *OutputFile_open(OutputFile *out, const char *path)
{
    clearOutput(out);
    struct stat info;
    const bool exists = stat(path, &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return nullptr;
    // A link to a regular file keeps being a link: the file it names is the one replaced.
    char *finalName = nullptr;
    struct stat linkInfo;
    if (exists && S_ISREG(info.st_mode) && lstat(path, &linkInfo) == 0 &&
        S_ISLNK(linkInfo.st_mode)) {
        finalName = realpath(path, nullptr);
        if (!finalName)
            return nullptr;
    } else if (Text_duplicate(&finalName, path) < 0) {
        return nullptr;
    }

    FILE *stream = nullptr;
    char *temp = nullptr;
    if (exists && !S_ISREG(info.st_mode)) {
        stream = fopen(path, "w");
    } else {
        const int fd = createTemp(finalName, &temp);
        if (fd >= 0) {
            stream = fdopen(fd, "w");
            if (!stream) {
                close(fd);
                unlink(temp);
                free(temp);
                temp = nullptr;
            }
        }
    }
    if (!stream) {
        free(finalName);
        return nullptr;
    }
    out->stream = stream;
    out->path = finalName;
    out->temp = temp;
    return stream;
}

int OutputFile_finish(OutputFile *out)
{
    if (out->closed)
        return 1;
    if (!out->stream) {
        OutputFile_discard(out);
        return 0;
    }
    bool good = fflush(out->stream) == 0 && !ferror(out->stream);
    good = (fclose(out->stream) == 0) && good;
    out->stream = nullptr;
    if (!good) {
        OutputFile_discard(out);
        return 0;
    }
    out->closed = 1;
    return 1;
}

int OutputFile_publish(OutputFile *out)
{
    if (!OutputFile_finish(out))
        return 0;
    if (out->temp && rename(out->temp, out->path) != 0) {
        OutputFile_discard(out);
        return 0;
    }
    free(out->temp);
    free(out->path);
    clearOutput(out);
    return 1;
}

void OutputFile_discard(OutputFile *out)
{
    if (out->stream)
        fclose(out->stream);
    if (out->temp)
        unlink(out->temp);
    free(out->temp);
    free(out->path);
    clearOutput(out);
}
