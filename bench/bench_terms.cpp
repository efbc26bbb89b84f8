// Every program at 100 and at 1000 harmonic terms, side by side in one run: the time and
// the peak memory that ten times the terms cost.
//
// Usage: bench_terms [DIR [RECORDS [PAIRS]]]. Writes into DIR (default
// /tmp/rotcoil_bench_terms) a quadrupole of 100 and one of 1000 terms at 20 mm with RECORDS
// records (default 5; sextupole, offset and roll, relative noise), then runs each program
// on each file in turn, PAIRS times (default 5): rotcoil, rotcoil-report, rotcoil-series
// (one magnet), rotcoil-campaign add (into a campaign made anew) and rotcoil-benchgen
// (writing the file). For each: the median of the pairs' time ratios, and the peaks
// (wait4). Targets: 1000 terms take at most 12 times the time of 100 terms, and at most
// 1 MiB more memory, for every program. The exit status is 0 when all hold.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ChildRun.h"
#include "benchgen/BenchMagnet.h"

// The bench magnet of `terms` terms: 2.71 units of sextupole, -1.13 of skew sextupole, 31.7
// and -22.9 um off the axis, rolled 1.83 mrad, every value with relative noise of 2e-5.
static BenchMagnet magnetOf(int32_t terms, int32_t records, std::vector<double> *arrays)
{
    arrays->assign(4 * static_cast<size_t>(terms), 0.0);
    double *normalUnits = arrays->data(), *skewUnits = normalUnits + terms;
    normalUnits[2] = 2.71;
    skewUnits[2] = -1.13;
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = terms;
    m.refr = 0.02;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 1;
    m.x0 = 31.7e-6;
    m.y0 = -22.9e-6;
    m.roll = 1.83e-3;
    m.records = records;
    m.noiseRelative = 2e-5;
    m.seed = 0x7e5u + static_cast<uint64_t>(terms);
    BenchMagnet_setUnits(&m, 50.0, normalUnits, skewUnits, skewUnits + terms,
                         skewUnits + 2 * terms);
    return m;
}

struct Program {
    const char *name;
    std::vector<std::string> (*args)(const std::string &dir, const std::string &file,
                                     int32_t terms, int32_t records);
    bool freshCampaign; // a campaign made anew in dir before each run
};

static std::string text(long v)
{
    return std::to_string(v);
}

static const Program PROGRAMS[] = {
    {"rotcoil", [](const std::string &, const std::string &f, int32_t, int32_t) {
         return std::vector<std::string>{ROTCOIL_BINARY, f};
     }, false},
    {"rotcoil-report", [](const std::string &, const std::string &f, int32_t, int32_t) {
         return std::vector<std::string>{ROTCOIL_REPORT_BINARY, f};
     }, false},
    {"rotcoil-series", [](const std::string &d, const std::string &f, int32_t, int32_t) {
         return std::vector<std::string>{ROTCOIL_SERIES_BINARY, "--tolerances", d + "/tol.toml", f};
     }, false},
    {"rotcoil-campaign add", [](const std::string &d, const std::string &f, int32_t, int32_t) {
         return std::vector<std::string>{ROTCOIL_CAMPAIGN_BINARY, "add", d + "/campaign.db", f};
     }, true},
    {"rotcoil-benchgen", [](const std::string &d, const std::string &, int32_t terms, int32_t records) {
         return std::vector<std::string>{ROTCOIL_BENCHGEN_BINARY, "--harmonics", text(terms),
                                         "--records", text(records), "--x0", "31.7e-6",
                                         "--noise-rel", "2e-5", d + "/written.dat"};
     }, false},
};

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rotcoil_bench_terms";
    const int32_t records = argc > 2 ? atoi(argv[2]) : 5;
    const int pairs = argc > 3 ? atoi(argv[3]) : 5;
    mkdir(dir.c_str(), 0755);
    const std::string work = dir + "/work";
    mkdir(work.c_str(), 0755);
    const int32_t terms[2] = {100, 1000};
    std::string files[2];
    for (int k = 0; k < 2; k++) {
        std::vector<double> arrays;
        const BenchMagnet m = magnetOf(terms[k], records, &arrays);
        files[k] = dir + "/q" + text(terms[k]) + ".dat";
        if (BenchMagnet_writeRaw(&m, files[k].c_str()) != 1) {
            fprintf(stderr, "bench_terms: cannot write %s\n", files[k].c_str());
            return 1;
        }
    }
    FILE *tol = fopen((work + "/tol.toml").c_str(), "w");
    if (!tol || fputs("[harmonics]\ndefault = { max = 5.0 }\n", tol) < 0 || fclose(tol) != 0)
        return 1;

    printf("%d records at 100 and 1000 terms; median of %d pairs, peaks the largest\n",
           static_cast<int>(records), pairs);
    printf("%-22s %10s %10s %8s %10s %10s %9s\n", "program", "100 ms", "1000 ms", "ratio",
           "100 MiB", "1000 MiB", "grown KiB");
    bool ok = true;
    for (const Program &p : PROGRAMS) {
        std::vector<double> ratios;
        double best[2] = {1e30, 1e30};
        long peak[2] = {0, 0};
        int status = 0;
        for (int i = 0; i < pairs; i++) {
            double seconds[2];
            for (int k = 0; k < 2; k++) {
                if (p.freshCampaign) {
                    remove((work + "/campaign.db").c_str());
                    runChild({ROTCOIL_CAMPAIGN_BINARY, "init", work + "/campaign.db",
                              "--tolerances", work + "/tol.toml"},
                             work);
                }
                const ChildRun r = runChild(p.args(work, files[k], terms[k], records), work);
                seconds[k] = r.seconds;
                best[k] = std::min(best[k], r.seconds);
                peak[k] = std::max(peak[k], r.peakKiB);
                status = r.status ? r.status : status;
            }
            ratios.push_back(seconds[1] / seconds[0]);
        }
        std::sort(ratios.begin(), ratios.end());
        const double ratio = ratios[ratios.size() / 2];
        const long grown = peak[1] - peak[0];
        const bool met = status == 0 && ratio <= 12.0 && grown <= 1024;
        ok = ok && met;
        printf("%-22s %10.1f %10.1f %8.2f %10.1f %10.1f %9ld%s\n", p.name, best[0] * 1e3,
               best[1] * 1e3, ratio, peak[0] / 1024.0, peak[1] / 1024.0, grown,
               status ? "  (a run failed)" : "");
    }
    printf("targets (1000 terms <= 12x the time of 100 and <= 1 MiB more memory, every "
           "program): %s\n",
           ok ? "met" : "NOT met");
    return ok ? 0 : 2;
}
