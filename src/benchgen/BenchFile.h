// The large raw file that the benchmarks share: a 15-term quadrupole with as many records as
// make the file reach a given size, values printed with 17 significant digits, the same
// bytes for the same size on every run.
#ifndef ROTCOIL_BENCHGEN_BENCHFILE_H
#define ROTCOIL_BENCHGEN_BENCHFILE_H

#include <cstdint>

/// Where the benchmarks keep their file unless told otherwise.
constexpr const char *BENCH_FILE_DEFAULT_PATH = "/tmp/rotcoil_bench_raw.dat";

/// The size of the file at path in bytes, -1 when there is none.
int64_t BenchFile_size(const char *path);

/// Writes the bench file at path (replaced when complete) with records until it holds at
/// least minBytes. Returns 1, or 0 when the file cannot be written.
int BenchFile_write(const char *path, int64_t minBytes);

/// Makes sure the file at path holds at least minBytes, writing it anew when it is
/// smaller. Returns 1, or 0 when it had to be written and could not be.
int BenchFile_ensure(const char *path, int64_t minBytes);

#endif
