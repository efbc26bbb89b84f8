// The large generated bench file that the benchmarks share: a 15-term quadrupole with many
// records, values printed with 17 significant digits.
#ifndef ROTCOIL_BENCH_BENCHFILE_H
#define ROTCOIL_BENCH_BENCHFILE_H

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

/// Where the benchmarks keep their 64 MiB file unless told otherwise.
constexpr const char *BENCH_FILE_DEFAULT_PATH = "/tmp/rotcoil_bench_raw.dat";

/// The size of the file at path in bytes, -1 when there is none.
inline long BenchFile_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

/// Writes the bench file at path with records until it holds at least minBytes; the same
/// bytes for the same size on every run. Ends the program when the file cannot be made.
inline void BenchFile_write(const char *path, long minBytes)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        exit(1);
    }
    fputs("Rotating coil bench, benchmark file\nRef. radius: 20\nLoop Lengths\n"
          " 0.0503 0.0498\nHterms: 15\n", f);
    unsigned long long state = 0x9e3779b97f4a7c15ull;
    for (int record = 1; ftell(f) < minBytes; record++) {
        fprintf(f, " H %d\n", record);
        for (int half = 0; half < 2; half++) {
            for (int n = 0; n < 15; n++) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
                double base = n == 1 && half == 0 ? 1.2 : 1e-4 / (n + 1);
                fprintf(f, "  %d  %d  %.17g\n", n + 1, half, base * (1 + 1e-3 * noise));
            }
            if (half == 0)
                fputs(" Skew harmonics\n", f);
        }
    }
    fclose(f);
}

/// Makes sure the file at path holds at least minBytes, writing it anew when it is smaller.
inline void BenchFile_ensure(const char *path, long minBytes)
{
    if (BenchFile_size(path) < minBytes)
        BenchFile_write(path, minBytes);
}

#endif
