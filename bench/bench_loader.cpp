// Raw-loader throughput and the program's peak memory on a large generated bench file.
//
// Usage: bench_loader [FILE [MiB]]. Writes FILE (default /tmp/rotcoil_bench_raw.dat) of at
// least MiB mebibytes (default 64) when it is missing or smaller, then measures, best of
// several runs: a plain memchr line count of the file, RotCoilData_loadRaw on it, and the
// peak resident memory of the rotcoil program analysing it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "benchgen/BenchFile.h"
#include "record/RotCoilData.h"

static double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static long countLines(const char *path)
{
    FILE *f = fopen(path, "rb");
    static char buffer[1 << 20];
    long lines = 0;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        for (const char *p = buffer, *end = buffer + got;
             (p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p))));
             p++)
            lines++;
    fclose(f);
    return lines;
}

// The parse limit of one core: the file read in the loader's blocks, each line found by
// memchr, and on every value line the two integers skipped and the value converted by
// std::from_chars (libstdc++'s from_chars is the fast_float algorithm). What the loader does
// beyond this is its own bookkeeping. Returns the sum of the values, so that nothing is
// optimised away.
static double parseLimit(const char *path)
{
    FILE *f = fopen(path, "rb");
    static char buffer[(1 << 20) + 1];
    size_t kept = 0, got;
    double sum = 0;
    while ((got = fread(buffer + kept, 1, (1 << 20) - kept, f)) > 0) {
        const char *p = buffer, *end = buffer + kept + got;
        for (const char *nl; (nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p))));
             p = nl + 1) {
            const char *q = p;
            for (int field = 0; field < 2; field++) {
                while (q < nl && *q == ' ')
                    q++;
                while (q < nl && *q >= '0' && *q <= '9')
                    q++;
            }
            while (q < nl && *q == ' ')
                q++;
            double v;
            if (q < nl && std::from_chars(q, nl, v).ec == std::errc())
                sum += v;
        }
        kept = static_cast<size_t>(end - p);
        memmove(buffer, p, kept);
    }
    fclose(f);
    return sum;
}

static long peakMemoryKiB(const char *program, const char *rawFile)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir("/tmp") != 0)
            _exit(127);
        int devnull = open("/dev/null", 0);
        dup2(devnull, 0);
        FILE *out = freopen("/dev/null", "w", stdout);
        (void)out;
        execl(program, program, rawFile, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : BENCH_FILE_DEFAULT_PATH;
    const long minBytes = (argc > 2 ? atol(argv[2]) : 64) << 20;
    if (!BenchFile_ensure(path, minBytes)) {
        fprintf(stderr, "bench_loader: cannot write the bench file '%s'\n", path);
        return 1;
    }
    const double mb = static_cast<double>(BenchFile_size(path)) / 1e6;

    const int runs = 5;
    double bestCount = 1e30, bestLoad = 1e30;
    long lines = 0;
    for (int i = 0; i < runs; i++) {
        double t0 = now();
        lines = countLines(path);
        double t1 = now();
        bestCount = std::min(bestCount, t1 - t0);
    }
    // The parse limit and the loader in turn, pair by pair, so that a machine whose speed
    // drifts changes both alike; the median of the pairs' ratios is the loader's figure.
    const int pairs = 11;
    double bestLimit = 1e30, checksum = 0;
    std::vector<double> ratios;
    fflush(stdout);
    int savedOut = dup(1);
    int devnull = open("/dev/null", O_WRONLY);
    RotCoilData rd;
    for (int i = 0; i < pairs; i++) {
        double t0 = now();
        checksum += parseLimit(path);
        double t1 = now();
        bestLimit = std::min(bestLimit, t1 - t0);
        // The loader's console lines go to /dev/null while it is timed.
        dup2(devnull, 1);
        const double t2 = now();
        RotCoilData_loadRaw(&rd, path, 1.0);
        fflush(stdout);
        const double t3 = now();
        dup2(savedOut, 1);
        bestLoad = std::min(bestLoad, t3 - t2);
        ratios.push_back((t3 - t2) / (t1 - t0));
        if (!rd.u) {
            fprintf(stderr, "the loader rejected %s\n", path);
            return 1;
        }
        RotCoilData_free(&rd);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    long peak = peakMemoryKiB(ROTCOIL_BINARY, path);

    printf("file             %s, %.1f MB, %ld lines\n", path, mb, lines);
    printf("memchr lines     %8.1f ms  %8.0f MB/s\n", bestCount * 1e3, mb / bestCount);
    printf("parse limit      %8.1f ms  %8.0f MB/s  (memchr lines, from_chars values; %g)\n",
           bestLimit * 1e3, mb / bestLimit, checksum > 0 ? 1.0 : 0.0);
    printf("loadRaw          %8.1f ms  %8.0f MB/s  (%.2fx the line count; %.2fx the parse "
           "limit, median of %d pairs)\n",
           bestLoad * 1e3, mb / bestLoad, bestLoad / bestCount, ratio, pairs);
    printf("rotcoil peak RSS %8.1f MiB\n", peak / 1024.0);
    bool ok = mb / bestLoad >= 500 && bestLoad / bestCount <= 10 && peak < 16 * 1024 &&
              ratio <= 1.1;
    printf("targets (>= 500 MB/s, <= 10x line count, <= 1.1x the parse limit, < 16 MiB): %s\n",
           ok ? "met" : "NOT met");
    return ok ? 0 : 2;
}
