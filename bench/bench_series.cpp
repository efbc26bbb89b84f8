// rotcoil against rotcoil-series on one thread and on 8 jobs, side by side in one run, on a
// production series of raw files.
//
// Usage: bench_series [DIR [FILES [RUNS]]]. Writes FILES (default 1000) raw files of 100
// records and 15 terms into DIR (default /tmp/rotcoil_bench_series) unless they are there
// already, then runs, RUNS times in turn (default 5), best time of each kept:
//   rotcoil on every file (its four files per magnet into DIR/rotcoil);
//   rotcoil-series --jobs 1 and rotcoil-series --jobs 8 on every file (DIR/series-1,
//   DIR/series-8), whose outputs must be identical.
// Targets: rotcoil-series on one thread within 1.5x of rotcoil; 8 jobs at least 4x faster
// than one.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "SeriesFiles.h"
#include "benchgen/BenchMagnet.h"

#ifndef ROTCOIL_SERIES_BINARY
#define ROTCOIL_SERIES_BINARY "rotcoil-series"
#endif

// Wall time of the program with its arguments in dir; -1 when it did not end with status 0.
static double timeChild(const std::vector<std::string> &argv, const std::string &dir)
{
    const ChildRun run = runChild(argv, dir);
    return run.status == 0 ? run.seconds : -1;
}

static std::string readAll(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, got);
    fclose(f);
    return bytes;
}

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rotcoil_bench_series";
    const int files = argc > 2 ? atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? atoi(argv[3]) : 5;
    std::vector<std::string> paths;
    if (files < 1 || runs < 1 || !SeriesFiles_write(dir, files, &paths))
        return 1;
    for (const char *sub : {"/rotcoil", "/series-1", "/series-8"})
        mkdir((dir + sub).c_str(), 0755);

    std::vector<std::string> rotcoil = {ROTCOIL_BINARY};
    rotcoil.insert(rotcoil.end(), paths.begin(), paths.end());
    auto series = [&](const char *jobs) {
        std::vector<std::string> args = {ROTCOIL_SERIES_BINARY, "--jobs", jobs};
        args.insert(args.end(), paths.begin(), paths.end());
        return args;
    };
    const std::vector<std::string> series1 = series("1"), series8 = series("8");

    // In turn, so that a slow moment of the machine is shared by all three.
    double best[3] = {1e30, 1e30, 1e30};
    for (int r = 0; r < runs; r++) {
        const double t[3] = {timeChild(rotcoil, dir + "/rotcoil"),
                             timeChild(series1, dir + "/series-1"),
                             timeChild(series8, dir + "/series-8")};
        for (int i = 0; i < 3; i++) {
            if (t[i] < 0) {
                fprintf(stderr, "run %d of program %d failed\n", r + 1, i + 1);
                return 1;
            }
            best[i] = std::min(best[i], t[i]);
        }
    }
    bool same = true;
    for (const char *file : {"/series.csv", "/series-harmonics.csv", "/series.html"})
        same = same && readAll(dir + "/series-1" + file) == readAll(dir + "/series-8" + file);

    const double againstRotcoil = best[1] / best[0], speedUp = best[1] / best[2];
    printf("%d raw files of 100 records and 15 terms in %s; best of %d, run in turn:\n", files,
           dir.c_str(), runs);
    printf("  rotcoil                   %9.1f ms   %6.3f ms per file\n", best[0] * 1e3,
           best[0] * 1e3 / files);
    printf("  rotcoil-series --jobs 1   %9.1f ms   %6.3f ms per file   %.2fx rotcoil\n",
           best[1] * 1e3, best[1] * 1e3 / files, againstRotcoil);
    printf("  rotcoil-series --jobs 8   %9.1f ms   %6.3f ms per file   %.2fx faster than 1 job\n",
           best[2] * 1e3, best[2] * 1e3 / files, speedUp);
    printf("  outputs of 1 and 8 jobs identical: %s\n", same ? "yes" : "NO");
    const bool met = againstRotcoil <= 1.5 && speedUp >= 4 && same;
    printf("targets (1 job <= 1.5x rotcoil; 8 jobs >= 4x faster than 1): %s\n",
           met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
