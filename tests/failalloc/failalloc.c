/* An LD_PRELOAD allocator that counts the heap allocations a program makes from the start
 * of main (malloc, calloc, realloc, the aligned allocators, and so operator new, which
 * calls malloc) and fails one of them on request, as a machine that has run out of memory
 * would: the call returns null and sets ENOMEM.
 *
 * ROTCOIL_FAIL_ALLOC=N    fails the Nth allocation (from 1); all others succeed.
 * ROTCOIL_ALLOC_REPORT=F  when the Nth allocation is failed, writes "failed <N>" and the
 *                         return addresses of the call into file F at once (so that a crash
 *                         after it does not lose them), one "<module>(+<offset>)[<address>]"
 *                         a line; at exit appends "allocations <count>".
 *
 * The real allocator is glibc's, reached through its __libc_ entry points, so that no
 * lookup (which itself allocates) stands between a call and its count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

enum { TRACE_DEPTH = 32 };

static int counting;              /* set once main is about to start */
static uint64_t allocations;      /* counted since then */
static uint64_t failAt;           /* the allocation to fail, 0 for none */
static __thread int inside;       /* the interposer's own work is neither counted nor failed */

static int openReport(int flags)
{
    const char *path = getenv("ROTCOIL_ALLOC_REPORT");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | flags, 0644) : -1;
}

static void writeText(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t done = write(fd, text, left);
        if (done <= 0)
            return;
        text += done;
        left -= (size_t)done;
    }
}

/* Written at once, so that it survives a crash that follows: frames 0 and 1 (refuse and
 * the interposed function) are left out; backtrace_symbols_fd allocates nothing. */
static void reportFailure(void)
{
    void *trace[TRACE_DEPTH];
    const int depth = backtrace(trace, TRACE_DEPTH);
    const int fd = openReport(O_TRUNC);
    if (fd < 0)
        return;
    char line[64];
    snprintf(line, sizeof line, "failed %llu\n", (unsigned long long)failAt);
    writeText(fd, line);
    if (depth > 2)
        backtrace_symbols_fd(trace + 2, depth - 2, fd);
    close(fd);
}

/* 1 when this allocation is the one to fail. */
static int refuse(void)
{
    if (!counting || inside)
        return 0;
    const uint64_t n = __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    if (n != failAt)
        return 0;
    inside = 1;
    reportFailure();
    inside = 0;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size)
{
    return refuse() ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return refuse() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    /* realloc(block, 0) releases the block: nothing is allocated. */
    if ((size > 0 || !block) && refuse())
        return NULL;
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size)
{
    return refuse() ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return refuse() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (refuse())
        return ENOMEM;
    void *block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

static void report(void)
{
    inside = 1;
    const int fd = openReport(0);
    if (fd < 0)
        return;
    char line[64];
    snprintf(line, sizeof line, "allocations %llu\n",
             (unsigned long long)__atomic_load_n(&allocations, __ATOMIC_RELAXED));
    writeText(fd, line);
    close(fd);
}

typedef int (*MainFunction)(int, char **, char **);
typedef int (*StartFunction)(MainFunction, int, char **, void (*)(void), void (*)(void),
                             void (*)(void), void *);
static MainFunction realMain;

static int countingMain(int argc, char **argv, char **envp)
{
    const char *n = getenv("ROTCOIL_FAIL_ALLOC");
    failAt = n ? strtoull(n, NULL, 10) : 0;
    /* Registered first, so it runs after every exit handler of the program; backtrace is
     * called once now, while nothing is failed, so that it has loaded what it needs. */
    atexit(report);
    void *warm[1];
    backtrace(warm, 1);
    counting = 1;
    return realMain(argc, argv, envp);
}

/* Counting starts where main does: what the C and C++ runtimes set up before it is not
 * the program's to handle. */
int __libc_start_main(MainFunction main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtldFini)(void), void *stackEnd)
{
    StartFunction start;
    /* POSIX's way from dlsym's object pointer to a function pointer. */
    void *found = dlsym(RTLD_NEXT, "__libc_start_main");
    memcpy(&start, &found, sizeof start);
    realMain = main;
    return start(countingMain, argc, argv, init, fini, rtldFini, stackEnd);
}
