// The C++ side of bench_python.py: processMagnet on the large bench file, and the field of
// its record on a million points in a plain loop, best of several runs each.
//
// Usage: bench_python_reference [FILE [MiB]]. Writes FILE (default /tmp/rotcoil_bench_raw.dat)
// as bench_loader does when it is missing or smaller, then prints one line per measurement,
// "<name> <milliseconds>", for the Python script to set beside its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/MagnetAnalysis.h"
#include "benchgen/BenchFile.h"
#include "support/Text.h"

static double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/// Points on the diagonal from (-10, 6) mm to (10, -6) mm, as the script makes them.
constexpr int FIELD_POINTS = 1000000;

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : BENCH_FILE_DEFAULT_PATH;
    const long minBytes = (argc > 2 ? atol(argv[2]) : 64) << 20;
    if (!BenchFile_ensure(path, minBytes)) {
        fprintf(stderr, "bench_python_reference: cannot write the bench file '%s'\n", path);
        return 1;
    }
    char absolute[4096];
    if (!realpath(path, absolute)) {
        perror(path);
        return 1;
    }
    // processMagnet writes its four files into the working directory.
    char folder[] = "/tmp/rotcoil_bench_python_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) {
        perror("temporary folder");
        return 1;
    }

    const int runs = 5;
    RotCoilTrap trap; // quiet, as the Python calls are
    RotCoilTrap_begin(&trap, 0);
    double bestMagnet = 1e30, bestField = 1e30;
    for (int i = 0; i < runs; i++) {
        const double t0 = now();
        processMagnet(absolute, 1.0, Complex{0.0, 0.0});
        bestMagnet = std::min(bestMagnet, now() - t0);
    }

    RotCoilData rd;
    RotCoilData_loadRaw(&rd, absolute, 1.0);
    if (trap.failed || !rd.u) {
        fprintf(stderr, "bench_python_reference: %s\n", trap.message);
        return 1;
    }
    double *xs = static_cast<double *>(malloc(FIELD_POINTS * sizeof(double)));
    double *ys = static_cast<double *>(malloc(FIELD_POINTS * sizeof(double)));
    Complex *out = static_cast<Complex *>(malloc(FIELD_POINTS * sizeof(Complex)));
    if (!xs || !ys || !out) {
        fputs("bench_python_reference: out of memory\n", stderr);
        return 1;
    }
    for (int i = 0; i < FIELD_POINTS; i++) {
        const double t = static_cast<double>(i) / (FIELD_POINTS - 1);
        xs[i] = -0.01 + 0.02 * t;
        ys[i] = 0.006 - 0.012 * t;
    }
    double check = 0.0;
    for (int i = 0; i < runs; i++) {
        const double t0 = now();
        for (int k = 0; k < FIELD_POINTS; k++)
            out[k] = RotCoilData_field(&rd, xs[k], ys[k], 0);
        bestField = std::min(bestField, now() - t0);
        check += out[FIELD_POINTS / 3].im;
    }
    RotCoilTrap_end(&trap);

    printf("processMagnet %.3f\n", bestMagnet * 1000);
    printf("field %.3f\n", bestField * 1000);
    printf("field_check %.17g\n", check / runs); // keeps the loop's results alive
    RotCoilData_free(&rd);
    free(xs);
    free(ys);
    free(out);
    for (const char *radius : {"20", "10"})
        for (const char *kind : {"csv", "tex"}) {
            const std::string name = std::string(folder) + "/" + Text_baseName(absolute) + "units" +
                                     radius + "mm." + kind;
            remove(name.c_str());
        }
    rmdir(folder);
    return 0;
}
