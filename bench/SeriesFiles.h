// The benchmarks' production series of raw files, shared by bench_series and
// bench_campaign so that both time the same files.
#ifndef ROTCOIL_BENCH_SERIESFILES_H
#define ROTCOIL_BENCH_SERIESFILES_H

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "benchgen/BenchMagnet.h"

// The series: 15-term quadrupoles of 61.45 T/m, each with its own offset, roll and
// sextupole, 100 noisy records (values printed as the bench prints them).
inline bool SeriesFiles_write(const std::string &dir, int files, std::vector<std::string> *paths)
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

#endif
