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

// The series: 15-term quadrupoles of 61.45 T/m, each with its own offset, roll and
// sextupole, 100 noisy records (values printed as the bench prints them).
static bool writeSeries(const std::string &dir, int files, std::vector<std::string> *paths)
{
    mkdir(dir.c_str(), 0755);
    for (int k = 0; k < files; k++) {
        char name[64];
        snprintf(name, sizeof name, "/PMQ_%04d_0001_001.dat", k + 1);
        paths->push_back(dir + name);
        struct stat info;
        if (stat(paths->back().c_str(), &info) == 0 && info.st_size > 0)
            continue;
        double normal[15] = {0}, skew[15] = {0};
        const double gradient = 61.45 * (1 + 3e-4 * sin(1.9 * k));
        normal[1] = gradient;
        normal[2] = BenchMagnet_coefficientFromUnits(-2.73 + sin(1.7 * k), gradient, 0.02, 2);
        skew[2] = BenchMagnet_coefficientFromUnits(1.15 * cos(1.1 * k), gradient, 0.02, 2);
        normal[5] = BenchMagnet_coefficientFromUnits(5.36, gradient, 0.02, 5);
        for (int n = 6; n < 15; n++)
            normal[n] = BenchMagnet_coefficientFromUnits(0.05 / n, gradient, 0.02, n);
        BenchMagnet m;
        BenchMagnet_init(&m);
        m.nharm = 15;
        m.normal = normal;
        m.skew = skew;
        m.x0 = 30e-6 * cos(0.9 * k);
        m.y0 = 25e-6 * sin(1.3 * k);
        m.roll = 1.5e-3 * sin(2.1 * k);
        m.refr = 0.02;
        m.tCoil = 0.15;
        m.dqCoil = 0.148;
        m.nominal = 1;
        m.records = 100;
        m.noiseRelative = 1e-4;
        m.noiseAbsolute = 1e-9;
        m.seed = 0x5e1e5u + static_cast<uint64_t>(k);
        if (BenchMagnet_writeRaw(&m, paths->back().c_str()) != 1) {
            fprintf(stderr, "cannot write %s\n", paths->back().c_str());
            return false;
        }
    }
    return true;
}

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rotcoil_bench_series";
    const int files = argc > 2 ? atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? atoi(argv[3]) : 5;
    std::vector<std::string> paths;
    if (files < 1 || runs < 1 || !writeSeries(dir, files, &paths))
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
