// The shimming library's costs: the bounded least squares against an unconstrained solve of
// the same problems, and whole plans for a small and a large holder.
//
// Usage: bench_shim [RUNS]. Best of RUNS (default 5) in one process:
// - Bvls_solve on 2000 random problems of 26 x 16 (the test holder's: 26 target parts, 16
//   slots; a third of the bounds active at the minimum), against Eigen's complete orthogonal
//   decomposition of the same matrices without bounds;
// - ShimPlan_make for a generated quadrupole (b3 12, a3 -8, b4 5 units at 10 mm, 15 terms)
//   with 16 slots at 14 mm and four targets, and with 64 slots at 14 mm for a 30-term
//   magnet and every part as a target.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "benchgen/BenchMagnet.h"
#include "shim/Bvls.h"
#include "shim/Shim.h"

// Times each kind of work as the smallest of several runs, so a passing slowdown of the machine
// raises no figure unless it touches every run. The main program first draws one set of random
// problems and passes it to both solvers in every run, then writes two magnet files and two holder
// descriptions and times a plan for each pair. The steady clock serves all the timings because
// only differences count, and changes to the wall clock cannot disturb it.
static double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Problem {
    std::vector<double> a, b, lower, upper;
};

// Builds each right-hand side as A times a known x, so without bounds the smallest residual is
// zero up to rounding. The fixed seed gives the same set on every start with the same standard
// library.
static std::vector<Problem> problems(int count, int rows, int cols)
{
    std::mt19937_64 random(0x5117ULL);
    std::normal_distribution<double> normal;
    // About 57 % of the drawn coefficients (1.3 / 2.3) lie outside the bounds of -1 and 1 set
    // below, so the bounds really constrain the solution.
    std::uniform_real_distribution<double> uniform(-2.3, 2.3);
    std::vector<Problem> out(static_cast<size_t>(count));
    for (Problem &p : out) {
        p.a.resize(static_cast<size_t>(rows * cols));
        for (double &v : p.a)
            v = normal(random);
        std::vector<double> x(static_cast<size_t>(cols));
        for (double &v : x)
            v = uniform(random);
        p.b.assign(static_cast<size_t>(rows), 0.0);
        // Matrices are stored row by row: with 16 columns, row 1 and column 2 is element 18. The
        // sum needs the zeros assigned above.
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++)
                p.b[i] += p.a[i * cols + j] * x[j];
        p.lower.assign(static_cast<size_t>(cols), -1.0);
        p.upper.assign(static_cast<size_t>(cols), 1.0);
    }
    return out;
}

// A raw file of the generated quadrupole with nharm terms at path.
static bool writeMagnet(const std::string &path, int nharm)
{
    // Index n - 1 holds harmonic n, so b3 and a3 are at index 2 and b4 at index 3; nharm must
    // therefore be at least 4.
    std::vector<double> normalUnits(nharm, 0.0), skewUnits(nharm, 0.0), normal(nharm), skew(nharm);
    normalUnits[2] = 12;
    skewUnits[2] = -8;
    normalUnits[3] = 5;
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = nharm;
    m.refr = 0.010;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 0.1;
    BenchMagnet_setUnits(&m, 50.0, normalUnits.data(), skewUnits.data(), normal.data(),
                         skew.data());
    return BenchMagnet_writeRaw(&m, path.c_str()) == 1;
}

static bool writeText(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool good = fputs(text.c_str(), f) >= 0;
    // The close comes first in the condition so that it also happens after a failed fputs, and so
    // that an error in flushing the buffer counts as a failure.
    return fclose(f) == 0 && good;
}

// Best time of one plan, s; the slots used go to *used.
static double timePlan(const std::string &raw, const std::string &geometry, int runs, int *used,
                       int *steps)
{
    ShimGeometry g;
    MagnetAnalysis ma;
    // Reading both inputs stays outside the timed part; the one loaded analysis serves every run.
    if (!ShimGeometry_read(&g, geometry.c_str()) || !Shim_load(&ma, raw.c_str(), 0.1, {0, 0}, 0))
        return -1;
    SeriesTolerances tol;
    SeriesTolerances_clear(&tol);
    // The request holds pointers to g and tol, so both must outlive the loop.
    const ShimRequest req{&g, &tol, 10.0, {0, 0}, nullptr};
    double best = 1e300;
    for (int run = 0; run < runs; run++) {
        ShimPlan plan;
        const double t0 = now();
        const int good = ShimPlan_make(&plan, &ma, &req);
        const double t1 = now();
        if (!good)
            return -1;
        // Counting the slots and freeing the plan come after the second clock reading. The two
        // outputs are from the last run, not necessarily the fastest.
        best = fmin(best, t1 - t0);
        *used = ShimPlan_slotsUsed(&plan);
        *steps = plan.iterations;
        ShimPlan_free(&plan);
    }
    MagnetAnalysis_free(&ma);
    ShimGeometry_free(&g);
    return best;
}

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    // At least one run is needed to replace the huge starting minima and to set the slot and step
    // counts. Text that is not a number becomes 0 and ends here too.
    if (runs < 1) {
        fprintf(stderr, "usage: bench_shim [RUNS]\n");
        return 2;
    }
    // This hook returns after printing, so a failure is still handled through the return values
    // tested below.
    RotCoilData_onError = [](const char *message) { fprintf(stderr, "Error: %s\n", message); };

    const int count = 2000, rows = 26, cols = 16;
    const std::vector<Problem> set = problems(count, rows, cols);
    std::vector<double> x(cols);
    double bvls = 1e300, plain = 1e300, active = 0;
    for (int run = 0; run < runs; run++) {
        int bound = 0;
        double t0 = now();
        for (const Problem &p : set) {
            if (Bvls_solve(rows, cols, p.a.data(), p.b.data(), p.lower.data(), p.upper.data(),
                           x.data()) != BVLS_SOLVED)
                return 1;
            // The comparison is exact: a value merely close to a bound is not counted.
            for (double v : x)
                bound += fabs(v) == 1.0;
        }
        double t1 = now();
        double sink = 0;
        for (const Problem &p : set) {
            using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
            // The map must be row-major to match the stored layout; the copy into Eigen's
            // column-major matrix is part of the measured time.
            const Eigen::MatrixXd a = Eigen::Map<const RowMajor>(p.a.data(), rows, cols);
            const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(a);
            const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(p.b.data(), rows);
            const Eigen::VectorXd sol = cod.solve(b);
            // Using one element of each solution keeps the solves from being dropped as unused
            // work, and the sum is tested for a finite value after the timing.
            sink += sol[0];
        }
        double t2 = now();
        // Seconds per problem: a pass of 0.02 s over 2000 problems gives 10 us.
        bvls = fmin(bvls, (t1 - t0) / count);
        plain = fmin(plain, (t2 - t1) / count);
        // The share is taken over all 32000 unknowns of the set.
        active = static_cast<double>(bound) / (count * cols);
        if (!std::isfinite(sink))
            return 1;
    }
    printf("%d problems of %d x %d, best of %d runs; %.0f %% of the bounds active\n", count, rows,
           cols, runs, active * 100);
    printf("Bvls_solve                       %8.1f us\n", bvls * 1e6);
    printf("unbounded, complete orthogonal   %8.1f us\n", plain * 1e6);
    printf("ratio                            %8.2f\n", bvls / plain);

    const std::string dir = "/tmp/rotcoil_bench_shim";
    std::string command = "mkdir -p " + dir;
    if (system(command.c_str()) != 0 || !writeMagnet(dir + "/m15.dat", 15) ||
        !writeMagnet(dir + "/m30.dat", 30))
        return 1;
    // This text ends inside the [material] table, so top-level keys such as radius_mm and slots
    // must be put before it, and a new table such as [target] after it.
    const std::string common = "wire_area_mm2 = 0.785\nmax_length_mm = 57\nstep_mm = 0.5\n"
                               "[material]\nmodel = \"saturated\"\nmu0_ms_t = 2.0\n";
    const std::string four = "[target]\nharmonics = [\"b3\", \"a3\", \"b4\", \"a4\"]\n";
    // The larger holder has its own wire area and so spells out its whole text; it has no [target]
    // table, which leaves every part as a target.
    if (!writeText(dir + "/g16.toml", "radius_mm = 14\nslots = 16\n" + common + four) ||
        !writeText(dir + "/g64.toml", "radius_mm = 14\nslots = 64\nwire_area_mm2 = 0.2\n"
                                      "max_length_mm = 57\nstep_mm = 0.5\n[material]\n"
                                      "model = \"saturated\"\nmu0_ms_t = 2.0\n"))
        return 1;
    int used, steps;
    const double small = timePlan(dir + "/m15.dat", dir + "/g16.toml", runs, &used, &steps);
    if (small < 0)
        return 1;
    printf("plan, 16 slots, 15 terms, 4 targets  %8.2f ms (%d slots used, %d steps)\n",
           small * 1e3, used, steps);
    const double large = timePlan(dir + "/m30.dat", dir + "/g64.toml", runs, &used, &steps);
    if (large < 0)
        return 1;
    printf("plan, 64 slots, 30 terms, all parts  %8.2f ms (%d slots used, %d steps)\n",
           large * 1e3, used, steps);
    return 0;
}
