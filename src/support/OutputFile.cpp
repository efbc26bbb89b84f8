// Temporary-file-and-rename output.
#include "support/OutputFile.h"

#include <cerrno>
#include <cstdio>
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

// --- Sets ---

static int setFailure(OutputSet *set, const char *format, const char *path)
{
    snprintf(set->message, sizeof set->message, format, path ? path : "");
    return 0;
}

void OutputSet_begin(OutputSet *set)
{
    set->opened = 0;
    set->message[0] = '\0';
}

FILE *OutputSet_open(OutputSet *set, char *path)
{
    if (!path || set->opened == OUTPUT_SET_FILES) {
        free(path);
        setFailure(set, "Out of memory", nullptr);
        return nullptr;
    }
    OutputFile *out = &set->out[set->opened];
    errno = 0;
    if (!OutputFile_open(out, path)) {
        setFailure(set, errno == ENOMEM ? "Out of memory" : "Cannot create output file '%s'",
                   path);
        free(path);
        return nullptr;
    }
    set->name[set->opened++] = path;
    return out->stream;
}

int OutputSet_fail(OutputSet *set, const char *text)
{
    return setFailure(set, "%s", text);
}

int OutputSet_publish(OutputSet *set, void (*published)(const char *path))
{
    for (int i = 0; i < set->opened; i++)
        if (!OutputFile_finish(&set->out[i]))
            return setFailure(set, "Cannot write output file '%s'", set->name[i]);
    for (int i = 0; i < set->opened; i++) {
        if (!OutputFile_publish(&set->out[i]))
            return setFailure(set, "Cannot write output file '%s'", set->name[i]);
        if (published)
            published(set->name[i]);
    }
    return 1;
}

void OutputSet_end(OutputSet *set)
{
    for (int i = 0; i < set->opened; i++) {
        OutputFile_discard(&set->out[i]);
        free(set->name[i]);
    }
    set->opened = 0;
}
