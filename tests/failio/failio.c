/* An LD_PRELOAD interposer that makes one stream write or read of a program fail once, as a
 * disk or a device does: the call moves half of its bytes, then fails. Only the streams of
 * files are counted (not standard input, output and error), and only calls that move bytes.
 *
 * ROTCOIL_FAIL_WRITE=N   the Nth fwrite (from 1) writes half of its bytes and fails, setting
 *                        the stream's error flag as stdio does; every later write succeeds,
 *                        so the file's final flush and close succeed too.
 * ROTCOIL_FAIL_QUIET=1   the failed fwrite leaves the error flag clear: only its return value
 *                        tells the caller.
 * ROTCOIL_FAIL_READ=N    the Nth fread reads half of what it is asked for and fails; that
 *                        stream then reads nothing more, as a device with a lasting fault.
 * ROTCOIL_IO_REPORT=F    at exit, writes "writes <count> reads <count>" into file F.
 * ROTCOIL_RENAME_AT=N, ROTCOIL_RENAME_FROM=A, ROTCOIL_RENAME_TO=B
 *                        just before the Nth open() of the path B (from 1), renames A over
 *                        B: a file replaced between two reads of one program.
 *
 * The error flag is glibc's own (_IO_ERR_SEEN in the stream's flags), set so that ferror
 * sees exactly what a failed write() inside stdio leaves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STREAM_ERROR_SEEN 0x0020 /* glibc's _IO_ERR_SEEN */

typedef size_t (*StreamCall)(void *, size_t, size_t, FILE *);

static uint64_t writes, reads, renameOpens;
static uint64_t failWrite, failRead, renameAt;
static int quiet;
static FILE *dead; /* the stream whose read failed */

static uint64_t number(const char *name)
{
    const char *text = getenv(name);
    return text ? strtoull(text, NULL, 10) : 0;
}

__attribute__((constructor)) static void start(void)
{
    failWrite = number("ROTCOIL_FAIL_WRITE");
    failRead = number("ROTCOIL_FAIL_READ");
    quiet = number("ROTCOIL_FAIL_QUIET") != 0;
    renameAt = number("ROTCOIL_RENAME_AT");
}

__attribute__((destructor)) static void finish(void)
{
    const char *path = getenv("ROTCOIL_IO_REPORT");
    FILE *f = path ? fopen(path, "w") : NULL;
    if (!f)
        return;
    fprintf(f, "writes %llu reads %llu\n", (unsigned long long)writes,
            (unsigned long long)reads);
    fclose(f);
}

/* The next definition of name: dlsym gives an object pointer, which ISO C does not convert
 * to a function pointer, so it is copied as bytes. */
static StreamCall lookUp(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    StreamCall call;
    memcpy(&call, &found, sizeof call);
    return call;
}

static int counted(FILE *stream)
{
    const int fd = fileno(stream);
    return fd > 2;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    static StreamCall real;
    if (!real)
        real = lookUp("fwrite");
    if (!counted(stream) || size == 0 || count == 0 || ++writes != failWrite)
        return real((void *)data, size, count, stream);
    const size_t done = real((void *)data, size, count / 2, stream);
    if (!quiet)
        stream->_flags |= STREAM_ERROR_SEEN;
    errno = EIO;
    return done;
}

size_t fread(void *data, size_t size, size_t count, FILE *stream)
{
    static StreamCall real;
    if (!real)
        real = lookUp("fread");
    if (stream == dead) {
        errno = EIO;
        return 0;
    }
    if (!counted(stream) || size == 0 || count == 0 || ++reads != failRead)
        return real(data, size, count, stream);
    const size_t done = real(data, size, count / 2, stream);
    stream->_flags |= STREAM_ERROR_SEEN;
    dead = stream;
    errno = EIO;
    return done;
}

typedef int (*OpenCall)(const char *, int, ...);

static int openFile(const char *name, const char *path, int flags, va_list args)
{
    void *found = dlsym(RTLD_NEXT, name);
    OpenCall real;
    memcpy(&real, &found, sizeof real);
    const char *from = getenv("ROTCOIL_RENAME_FROM"), *to = getenv("ROTCOIL_RENAME_TO");
    if (renameAt && from && to && strcmp(path, to) == 0 && ++renameOpens == renameAt)
        rename(from, to);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    return real(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openFile("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openFile("open64", path, flags, args);
    va_end(args);
    return fd;
}
