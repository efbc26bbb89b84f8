// rotcoil: field harmonics of permanent-magnet quadrupoles from rotating-coil raw files.
#include <new>

#include "analysis/Pipeline.h"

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

static int run(int argc, char **argv)
{
    RotCoilData_onError = fatalError;
    if (argc > 1) {
        for (int i = 1; i < argc; i++)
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
