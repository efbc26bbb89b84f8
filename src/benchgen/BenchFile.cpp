// The benchmarks' raw file, through the raw-file writer.
#include "benchgen/BenchFile.h"

#include <sys/stat.h>

#include "benchgen/RawFile.h"

int64_t BenchFile_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int BenchFile_write(const char *path, int64_t minBytes)
{
    static const char *const preamble[] = {"Rotating coil bench, benchmark file"};
    RawFileLayout layout;
    RawFileLayout_init(&layout);
    layout.preamble = {preamble, 1};
    layout.radiusLine = "Ref. radius: 20";
    layout.lengthsKey = "Loop Lengths";
    layout.lengthsLine = " 0.0503 0.0498";
    layout.htermsLine = "Hterms: 15";
    layout.dropped = " Skew harmonics";
    layout.valueIndent = "  ";
    layout.valueGap = "  ";

    RawWriter w;
    if (!RawWriter_create(&w, path, "\n", 1))
        return 0;
    RawWriter_header(&w, &layout);
    // A quadrupole of 1.2 and falling higher terms, each value with a part in 1e3 of
    // noise from a 64-bit linear congruential generator.
    unsigned long long state = 0x9e3779b97f4a7c15ull;
    double values[2][15];
    for (int32_t record = 0; static_cast<int64_t>(w.bytes) < minBytes && !w.failed; record++) {
        for (int half = 0; half < 2; half++)
            for (int n = 0; n < 15; n++) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
                const double base = n == 1 && half == 0 ? 1.2 : 1e-4 / (n + 1);
                values[half][n] = base * (1 + 1e-3 * noise);
            }
        RawWriter_recordValues(&w, &layout, record, values[0], values[1], 15);
    }
    return RawWriter_finish(&w);
}

int BenchFile_ensure(const char *path, int64_t minBytes)
{
    return BenchFile_size(path) >= minBytes ? 1 : BenchFile_write(path, minBytes);
}
