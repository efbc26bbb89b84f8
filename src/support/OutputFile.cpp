// Temporary-file-and-rename output.
#include "support/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <condition_variable>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Text.h"

// ===== Folder locks ==============================================================
// Every run that writes results into a folder holds an flock on the folder itself while any
// of its files there is open, so that runs into one folder follow each other and each set
// of files is one run's. A process takes the lock once per folder, however many of its
// files (and threads) write there; a run that must wait says so on standard error. Taking
// the lock afresh, a process removes the temporary files of killed runs, since no run of
// ours can be writing there then. Where the file system has no locks, runs go on unlocked.

struct FolderLock {
    dev_t dev;
    ino_t ino;
    int fd;    // the folder, open and locked; -1 when the folder could not be locked
    int users; // open output files of this process in the folder
    bool ready; // the lock has been taken (or given up); users may write
};

constexpr int FOLDER_LOCKS = 64;
static FolderLock folderLocks[FOLDER_LOCKS];
static std::mutex folderMutex;
static std::condition_variable folderReady;

// Whether name is one of our temporary files: ".rotcoil-<pid>-<serial>.tmp".
static bool isTempName(const char *name)
{
    static const char prefix[] = ".rotcoil-";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *p = name + sizeof prefix - 1;
    for (int part = 0; part < 2; part++) {
        const char *digits = p;
        while (*p >= '0' && *p <= '9')
            p++;
        if (p == digits || *p != (part == 0 ? '-' : '.'))
            return false;
        p++;
    }
    return strcmp(p, "tmp") == 0;
}

// With the folder locked, no run of ours is writing there: every temporary file of ours
// left in it belongs to a run that was killed, and goes.
static void removeOrphans(int folderFd)
{
    const int scan = dup(folderFd);
    DIR *dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        return;
    }
    while (const struct dirent *entry = readdir(dir))
        if (isTempName(entry->d_name))
            unlinkat(folderFd, entry->d_name, 0);
    closedir(dir);
}

// Opens and locks a folder (waiting, and saying so, while another process holds it);
// -1 when it cannot be opened or locked.
static int lockFolder(const char *folder)
{
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (errno == EWOULDBLOCK) {
        fprintf(stderr, "Waiting for another run writing into '%s'\n", folder);
        fflush(stderr);
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked == 0)
            return fd;
    }
    close(fd);
    return -1;
}

int OutputFile_holdFolder(const char *folder)
{
    struct stat info;
    if (stat(folder, &info) != 0)
        return -1;
    std::unique_lock<std::mutex> guard(folderMutex);
    for (;;) {
        int found = -1, empty = -1;
        for (int i = 0; i < FOLDER_LOCKS; i++) {
            if (folderLocks[i].users > 0 && folderLocks[i].dev == info.st_dev &&
                folderLocks[i].ino == info.st_ino)
                found = i;
            else if (folderLocks[i].users == 0 && empty < 0)
                empty = i;
        }
        if (found >= 0) {
            if (!folderLocks[found].ready) {
                folderReady.wait(guard); // another thread of ours is taking it
                continue;
            }
            folderLocks[found].users++;
            return found;
        }
        if (empty < 0)
            return -1;
        FolderLock *lock = &folderLocks[empty];
        *lock = {info.st_dev, info.st_ino, -1, 1, false};
        guard.unlock();
        const int fd = lockFolder(folder);
        if (fd >= 0)
            removeOrphans(fd);
        guard.lock();
        lock->fd = fd;
        lock->ready = true;
        folderReady.notify_all();
        return empty;
    }
}

void OutputFile_releaseFolder(int slot)
{
    if (slot < 0)
        return;
    std::lock_guard<std::mutex> guard(folderMutex);
    FolderLock *lock = &folderLocks[slot];
    if (--lock->users == 0 && lock->fd >= 0) {
        close(lock->fd); // gives the lock back
        lock->fd = -1;
    }
}

// ===== One file ==================================================================

static void clearOutput(OutputFile *out)
{
    out->stream = nullptr;
    out->path = nullptr;
    out->temp = nullptr;
    out->closed = 0;
    out->folderLock = -1;
}

// The folder of path ("." for a bare name), a new heap text; null when memory runs out.
static char *folderOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return strdup(".");
    if (slash == path)
        return strdup("/");
    return strndup(path, static_cast<size_t>(slash - path));
}

// Creates a new temporary file in folder, under a short name that never reaches the name
// limit, whatever the length of the result's own name: O_EXCL, so that simultaneous runs
// never share one and a link planted at the name is never followed. Its mode is the file
// it replaces (replacedMode, or 0666 under the umask for a new file, as fopen would give).
// Opened by fopen's "wxe" (O_EXCL and O_CLOEXEC): the stream needs no fdopen and its
// F_GETFL, and the process's id is asked for once.
static FILE *createTemp(const char *folder, mode_t replacedMode, bool replaces, char **tempName)
{
    static unsigned counter = 0;
    static long pid = 0;
    if (!pid)
        pid = static_cast<long>(getpid());
    char *name = nullptr;
    size_t room = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        const unsigned serial = __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED);
        if (!Text_formatInto(&name, &room, "%s/.rotcoil-%ld-%u.tmp", folder, pid, serial))
            break;
        errno = 0;
        FILE *stream = fopen(name, "wxe");
        if (stream) {
            if (replaces)
                fchmod(fileno(stream), replacedMode & 07777);
            *tempName = name;
            return stream;
        }
        if (errno != EEXIST)
            break;
    }
    const int saved = errno;
    free(name);
    errno = saved;
    return nullptr;
}

// A FIFO, a device or a terminal, written directly. O_NONBLOCK so that a FIFO nobody reads
// fails at once (ENXIO) instead of holding the run; blocking writes afterwards.
static FILE *openDirect(const char *path)
{
    const int fd = open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    FILE *stream = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0
                       ? fdopen(fd, "w")
                       : nullptr;
    if (!stream) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

FILE *OutputFile_open(OutputFile *out, const char *path)
{
    clearOutput(out);
    // The name itself first; only a link needs what it names looked up.
    struct stat info, linkInfo;
    const bool named = lstat(path, &linkInfo) == 0;
    const bool link = named && S_ISLNK(linkInfo.st_mode);
    if (named && !link)
        info = linkInfo;
    const bool exists = named && (!link || stat(path, &info) == 0);
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    // A link to a regular file keeps being a link: the file it names is the one replaced.
    char *finalName = nullptr;
    if (exists && S_ISREG(info.st_mode) && link) {
        finalName = realpath(path, nullptr);
        if (!finalName)
            return nullptr;
    } else if (Text_duplicate(&finalName, path) < 0) {
        errno = ENOMEM;
        return nullptr;
    }

    FILE *stream = nullptr;
    char *temp = nullptr;
    int folderLock = -1;
    if (exists && !S_ISREG(info.st_mode)) {
        stream = openDirect(path);
    } else if (char *folder = folderOf(finalName)) {
        folderLock = OutputFile_holdFolder(folder);
        stream = createTemp(folder, info.st_mode, exists, &temp);
        free(folder);
    } else {
        errno = ENOMEM;
    }
    if (!stream) {
        const int saved = errno;
        OutputFile_releaseFolder(folderLock);
        free(finalName);
        errno = saved;
        return nullptr;
    }
    out->stream = stream;
    out->path = finalName;
    out->temp = temp;
    out->folderLock = folderLock;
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
    errno = 0;
    bool good = fflush(out->stream) == 0 && !ferror(out->stream);
    good = (fclose(out->stream) == 0) && good;
    out->stream = nullptr;
    if (!good) {
        const int cause = errno;
        OutputFile_discard(out);
        errno = cause;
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
        const int cause = errno;
        OutputFile_discard(out);
        errno = cause;
        return 0;
    }
    free(out->temp);
    free(out->path);
    OutputFile_releaseFolder(out->folderLock);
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
    OutputFile_releaseFolder(out->folderLock);
    clearOutput(out);
}

// --- Sets ---

static int setFailure(OutputSet *set, const char *format, const char *path)
{
    snprintf(set->message, sizeof set->message, format, path ? path : "");
    return 0;
}

const char *OutputFile_reason(int err)
{
    return err == ENXIO ? "a FIFO that nobody reads" : strerror(err);
}

int OutputSet_failFile(OutputSet *set, const char *verb, const char *path, int err)
{
    if (err)
        snprintf(set->message, sizeof set->message, "Cannot %s output file '%s': %s", verb,
                 path, OutputFile_reason(err));
    else
        snprintf(set->message, sizeof set->message, "Cannot %s output file '%s'", verb, path);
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
        if (errno == ENOMEM)
            setFailure(set, "Out of memory", nullptr);
        else
            OutputSet_failFile(set, "create", path, errno);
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
            return OutputSet_failFile(set, "write", set->name[i], errno);
    for (int i = 0; i < set->opened; i++) {
        if (!OutputFile_publish(&set->out[i]))
            return OutputSet_failFile(set, "write", set->name[i], errno);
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
