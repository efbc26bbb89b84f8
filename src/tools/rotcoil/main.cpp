// rotcoil: field harmonics of permanent-magnet quadrupoles from rotating-coil raw files.
#include <cstdio>
#include <cstring>
#include <new>

#include "analysis/MagnetAnalysis.h"
#include "support/OutputFile.h"
#include "support/Version.h"

struct Job {
    const char *path;
    double length; // nominal magnet length, m
    Complex target; // dipole field to centre on: re = Bx, im = By (T)
};

// The measurement campaign's magnets, used when no file is named on the command line.
static const Job builtInJobs[] = {
    {"..\\Vorna\\Measurements\\Raw coil data\\QUOLT-PMQ_0302_0002_001.dat", 0.061859729043563,
     {-0.0, 0.376786308527953}},
    {"..\\Vorna\\Measurements\\Raw coil data\\QUOLT-PMQ_0303_0001_001.dat", 0.061859729043563,
     {-0.0, 0.376786308527953}},
    {"..\\Vorna\\Measurements\\Raw coil data\\QUOLT-PMQ_0501_0001_001.dat", 0.057441176969023,
     {0.0, 0.0}},
    {"..\\Vorna\\Measurements\\Raw coil data\\QUOLT-PMQ_0501_0002_001.dat", 0.057441176969023,
     {0.0, 0.0}},
    {"..\\Vorna\\Measurements\\Raw coil data\\QUOLT-PMQ_0502_0001_001.dat", 0.057441176969023,
     {0.0, 0.0}},
    {"..\\Vorna\\Measurements\\Raw coil data\\QUOLT-PMQ_0503_0001_001.dat", 0.057441176969023,
     {0.0, 0.0}},
};

static const char usage[] =
    "Usage: rotcoil [--] [RAW-FILE...]\n"
    "       rotcoil --help | --version\n"
    "Analyses rotating-coil raw files of permanent-magnet quadrupoles: centres each magnet\n"
    "where its dipole field vanishes, rolls the frame so that the main harmonic is purely\n"
    "normal and writes <name>units<R>mm.csv and .tex at the measured reference radius and\n"
    "at 10 mm into the current directory. Each named file is analysed with a nominal magnet\n"
    "length of 1 m. With no file, the built-in job list of the measurement campaign runs,\n"
    "opened as ..\\Vorna\\Measurements\\Raw coil data\\<name>.dat.\n"
    "--help and --version are options only as the sole argument; every other argument is a\n"
    "raw file, and a first argument -- is skipped, so that 'rotcoil -- --help' analyses a\n"
    "file named --help.\n"
    "On an error: \"Error: <message>\", a wait for Enter, exit status 1.\n";

static int run(int argc, char **argv)
{
    RotCoilData_onError = fatalError;
    // The text of --help or --version is the whole result: a failed write is exit 1.
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        return fputs(usage, stdout) == EOF || fflush(stdout) != 0 ? 1 : 0;
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return puts("rotcoil " ROTCOIL_VERSION) == EOF || fflush(stdout) != 0 ? 1 : 0;
    int first = argc > 1 && strcmp(argv[1], "--") == 0 ? 2 : 1;
    // The run's results are one run's: no other run writes into the folder meanwhile.
    OutputFile_holdFolder(".");
    if (argc > first) {
        // Results are named after the input's base name: two inputs of one name would
        // overwrite each other's, so such a run is refused before anything is written.
        int32_t a = 0, b = 0;
        const int same = MagnetAnalysis_findSameName(argv + first, argc - first, &a, &b);
        if (same < 0)
            RotCoilData_report("Out of memory");
        else if (same)
            RotCoilData_report("Inputs '%s' and '%s' have the same name: their results would "
                               "overwrite each other", argv[first + a], argv[first + b]);
        for (int i = first; i < argc; i++)
            processMagnet(argv[i], 1.0, Complex{0.0, 0.0});
        return 0;
    }
    for (const Job &job : builtInJobs)
        processMagnet(job.path, job.length, job.target);
    return 0;
}

int main(int argc, char **argv)
{
    // Nothing here allocates as C++ does today; a library that comes to do so must not end
    // the program with an uncaught exception.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fatalError("Out of memory");
    }
}
