// rotcoil-sort on 1000 slots and 1200 magnets, and the cost of one proposed exchange by the
// sort's update of the objective against a full recompute over every row.
//
// Usage: bench_lattice [DIR [CELLS [MAGNETS [RUNS]]]]. Writes a thin-lens FODO ring of CELLS
// cells (default 500: 2 CELLS slots) as ring.tfs and a series of MAGNETS (default 1200)
// magnets of 15 harmonics as series.csv into DIR (default /tmp/rotcoil_bench_lattice), then
// times, best of RUNS (default 3): the program as a child (its whole job: read, sort, 1000
// random assignments, five files), and in this process the model, the sort alone, and the
// two ways of scoring an exchange. Target: the program within 10 s on one core.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "lattice/Lattice.h"
#include "lattice/detail/LatticeModel.h"

namespace {

// The ring's table: QF (K1L 0.47), 2.3 m, QD (-0.43), 2.3 m per cell, optics from the
// one-turn matrix of each plane.
bool writeRing(const std::string &path, int cells)
{
    struct Row {
        char name[32];
        const char *keyword;
        double s, l, k1l, beta[2], alpha[2], mu[2];
    };
    std::vector<Row> rows;
    double s = 0;
    for (int c = 1; c <= cells; c++)
        for (int part = 0; part < 4; part++) {
            Row r = {};
            const bool quad = part % 2 == 0;
            snprintf(r.name, sizeof r.name, "%s.%d",
                     quad ? (part ? "QD" : "QF") : (part == 1 ? "DA" : "DB"), c);
            r.keyword = quad ? "QUADRUPOLE" : "DRIFT";
            r.l = quad ? 0 : 2.3;
            r.k1l = quad ? (part ? -0.43 : 0.47) : 0;
            r.s = s += r.l;
            rows.push_back(r);
        }
    double tune[2];
    for (int plane = 0; plane < 2; plane++) {
        // The one-turn matrix of one cell, to the power of the cells, is all the ring needs.
        double a = 1, b = 0, c = 0, d = 1;
        for (int part = 0; part < 4; part++) {
            const Row &r = rows[part];
            const double k = plane ? -r.k1l : r.k1l;
            const double ma = 1, mb = r.l, mc = r.l ? 0 : -k, md = 1;
            const double na = ma * a + mb * c, nb = ma * b + mb * d, nc = mc * a + md * c,
                         nd = mc * b + md * d;
            a = na, b = nb, c = nc, d = nd;
        }
        double mu = acos((a + d) / 2);
        if (b < 0)
            mu = 2 * std::numbers::pi - mu;
        double beta = b / sin(mu), alpha = (a - d) / (2 * sin(mu)), phase = 0;
        for (Row &r : rows) {
            const double k = plane ? -r.k1l : r.k1l;
            const double ma = 1, mb = r.l, mc = r.l ? 0 : -k, md = 1;
            const double step = atan2(mb, ma * beta - mb * alpha);
            phase += step >= 0 ? step : step + std::numbers::pi;
            const double gamma = (1 + alpha * alpha) / beta;
            const double nb = ma * ma * beta - 2 * ma * mb * alpha + mb * mb * gamma;
            alpha = -ma * mc * beta + (ma * md + mb * mc) * alpha - mb * md * gamma;
            beta = nb;
            r.beta[plane] = beta, r.alpha[plane] = alpha,
            r.mu[plane] = phase / (2 * std::numbers::pi);
        }
        tune[plane] = rows.back().mu[plane];
    }
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fprintf(f,
            "@ Q1 %%le %.15g\n@ Q2 %%le %.15g\n* NAME KEYWORD S L BETX ALFX MUX BETY ALFY MUY K1L\n"
            "$ %%s %%s %%le %%le %%le %%le %%le %%le %%le %%le %%le\n",
            tune[0], tune[1]);
    for (const Row &r : rows)
        fprintf(f, " \"%s\" \"%s\" %.15g %.15g %.15g %.15g %.15g %.15g %.15g %.15g %.15g\n", r.name,
                r.keyword, r.s, r.l, r.beta[0], r.alpha[0], r.mu[0], r.beta[1], r.alpha[1], r.mu[1],
                r.k1l);
    return fclose(f) == 0;
}

// series.csv as rotcoil-series writes it, of gradient errors of a few 1e-3, centres of tens
// of micrometres and a few units of harmonics.
bool writeSeries(const std::string &path, int magnets)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fputs(
        "magnet,file,status,records,main,main_dev_rel,offset_x_um,offset_y_um,offset_um,roll_mrad",
        f);
    for (int k = 0; k < 30; k++)
        fprintf(f, ",%c%d", k < 15 ? 'b' : 'a', k % 15 + 1);
    fputs(",failed\n", f);
    for (int m = 0; m < magnets; m++) {
        const double dev = 3.1e-3 * sin(2.3 * m + 0.4), x = 31.7 * cos(1.7 * m),
                     y = -27.3 * sin(0.9 * m);
        fprintf(f, "PMQ_%04d,PMQ_%04d.dat,pass,5,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g", m, m,
                3.53 * (1 + dev), dev, x, y, hypot(x, y), 0.4 * cos(2.9 * m));
        for (int k = 0; k < 30; k++)
            fprintf(f, ",%.10g",
                    k == 1                         ? 10000.0
                    : k == 0 || k == 15 || k == 16 ? 0.0
                                                   : 2.1 * sin(m + 3.7 * k) / (1 + k % 15));
        fputs(",\n", f);
    }
    return fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rotcoil_bench_lattice";
    const int cells = argc > 2 ? atoi(argv[2]) : 500;
    const int magnets = argc > 3 ? atoi(argv[3]) : 1200;
    const int runs = argc > 4 ? atoi(argv[4]) : 3;
    if (cells < 1 || magnets < 2 * cells || runs < 1) {
        fprintf(stderr, "usage: bench_lattice [DIR [CELLS [MAGNETS >= 2 CELLS [RUNS]]]]\n");
        return 2;
    }
    mkdir(dir.c_str(), 0755);
    const std::string ring = dir + "/ring.tfs", series = dir + "/series.csv";
    if (!writeRing(ring, cells) || !writeSeries(series, magnets)) {
        fprintf(stderr, "cannot write the inputs into %s\n", dir.c_str());
        return 1;
    }
    printf("%d slots, %d magnets, %d rows\n", 2 * cells, magnets, 4 * cells);

    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        const ChildRun c =
            runChild({ROTCOIL_SORT_BINARY, "--twiss", ring, "--slots", "^Q", series}, dir);
        if (c.status != 0) {
            fprintf(stderr, "rotcoil-sort failed (status %d)\n", c.status);
            return 1;
        }
        best = c.seconds < best ? c.seconds : best;
        if (r == 0)
            printf("rotcoil-sort peak memory %.1f MiB\n", c.peakKiB / 1024.0);
    }
    printf("rotcoil-sort, the whole job:       %8.3f s (target 10 s)\n", best);

    LatticeError err;
    TwissTable t;
    LatticeSeries s;
    LatticeSlots slots;
    LatticeModel model;
    if (!TwissTable_read(&t, ring.c_str(), 1, &err) ||
        !LatticeSeries_read(&s, series.c_str(), 0, &err) ||
        !LatticeSlots_select(&slots, &t, "^Q", &err) ||
        !LatticeModel_build(&model, &t, &slots, 0, &err)) {
        fprintf(stderr, "%s\n", err.message);
        return 1;
    }
    const LatticeWeights w = {1, 1};
    std::vector<int32_t> start(s.count);
    std::iota(start.begin(), start.end(), 0);
    double sortTime = 1e30;
    for (int r = 0; r < runs; r++) {
        std::vector<int32_t> perm = start;
        const double t0 = now();
        if (!LatticeModel_sort(&model, &s, perm.data(), &w, 1, &err))
            return 1;
        const double t1 = now();
        sortTime = t1 - t0 < sortTime ? t1 - t0 : sortTime;
    }
    printf("LatticeModel_sort alone:           %8.3f s\n", sortTime);

    // One proposed exchange scored both ways: the sort's few products, and the sums over
    // every row that an annealing without the update would need.
    LatticeAnneal a;
    if (!LatticeAnneal_begin(&a, &model, &s, start.data(), &w, &err))
        return 1;
    const int tries = 2000000, fulls = 2000;
    double sink = 0;
    double t0 = now();
    for (int i = 0; i < tries; i++)
        sink += LatticeAnneal_try(&a, i % slots.count,
                                  (i % slots.count + 1 + (i * 7) % (s.count - 1)) % s.count);
    const double perTry = (now() - t0) / tries;
    t0 = now();
    LatticeFigures f;
    for (int i = 0; i < fulls; i++) {
        LatticeModel_figures(&model, &s, start.data(), &w, &f, nullptr, &err);
        sink += f.objective;
    }
    const double perFull = (now() - t0) / fulls;
    printf("an exchange by the update:         %8.3f us\n", perTry * 1e6);
    printf("an exchange by the full sums:      %8.3f us (%.0fx)\n", perFull * 1e6,
           perFull / perTry);
    if (sink == 0.123)
        printf("%g\n", sink);
    LatticeAnneal_end(&a);
    LatticeModel_free(&model);
    LatticeSlots_free(&slots);
    LatticeSeries_free(&s);
    TwissTable_free(&t);
    return 0;
}
