// rotcoil: field harmonics of permanent-magnet quadrupoles from rotating-coil raw files.
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

// CLI11 builds its validators while the program starts, before main can catch anything:
// running out of memory there must end as it does everywhere else. Set before the parser's
// header defines its objects.
#include "support/Program.h"
static const std::terminate_handler previousTerminate = Program_endWithoutMemory(stdout);

#include <CLI/CLI.hpp>

#include "analysis/MagnetAnalysis.h"
#include "support/OutputFile.h"
#include "support/Text.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"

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

static const char description[] =
    "Analyses rotating-coil raw files of permanent-magnet quadrupoles: centres each magnet\n"
    "where its dipole field equals the target (zero by default), rolls the frame so that\n"
    "the main harmonic is purely normal and writes <name>units<R>mm.csv and .tex at the\n"
    "measured reference radius and at 10 mm. With no file, the built-in job list of the\n"
    "measurement campaign runs, opened as ..\\Vorna\\Measurements\\Raw coil data\\<name>.dat,\n"
    "each job with its own length and target.";

static const char footer[] =
    "A file name that begins with '-' goes after '--'.\n"
    "On an error: \"Error: <message>\" on standard output, a wait for Enter when standard\n"
    "input is a terminal, exit status 1; the files after it are not analysed. With\n"
    "--keep-going every file is analysed and the exit status is 1 at the end.\n"
    "Exit status: 0 every file analysed, 1 an error, 2 a bad command line.";

// --keep-going: the message as fatalError prints it, without the wait or the end.
static void printAndCarryOn(const char *message)
{
    Text_printConsole(stdout, "Error: %s\n", message);
    fflush(stdout);
}

// Ends the run before anything is analysed when two inputs share a base name, whose
// results would overwrite each other. Returns 1 when the run may go on.
static int namesAreOwn(const std::vector<std::string> &files)
{
    std::vector<const char *> paths;
    for (const std::string &path : files)
        paths.push_back(path.c_str());
    int32_t a = 0, b = 0;
    const int same =
        MagnetAnalysis_findSameName(paths.data(), static_cast<int32_t>(paths.size()), &a, &b);
    if (same < 0)
        RotCoilData_report("Out of memory");
    else if (same)
        RotCoilData_report("Inputs '%s' and '%s' have the same name: their results would "
                           "overwrite each other", paths[a], paths[b]);
    return same == 0;
}

static int run(int argc, char **argv)
{
    RotCoilData_onError = fatalError;
    CLI::App app(description, "rotcoil");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil " ROTCOIL_VERSION);

    std::vector<std::string> files;
    double length = 1.0;
    std::array<double, 2> target = {0.0, 0.0};
    std::string outDir;
    bool keepGoing = false;
    app.add_option("RAW", files, "Raw coil files (default: the built-in job list)");
    CLI::Option *lengthOption =
        app.add_option("-l,--length", length, "Nominal magnet length of the named files, m")
            ->check(ProgramOptions_finiteWithin(1e-4, 100.0))
            ->capture_default_str();
    CLI::Option *targetOption =
        app.add_option("-t,--target", target,
                       "Target dipole field Bx By of the named files, T (centre where the "
                       "dipole equals it)")
            ->check(ProgramOptions_finiteWithin(-100.0, 100.0))
            ->capture_default_str();
    app.add_option("-o,--output", outDir, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    app.add_flag("-k,--keep-going", keepGoing,
                 "After an error, go on with the next file; exit status 1 at the end");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int status = app.exit(e) == 0 ? 0 : 2;
        // The text of --help or --version is the whole result: a failed write is exit 1.
        std::cout.flush();
        if (status == 0 && (!std::cout || fflush(stdout) != 0 || ferror(stdout)))
            return 1;
        return status;
    }
    if (files.empty() && (lengthOption->count() || targetOption->count())) {
        fputs("--length and --target apply to named raw files; the built-in jobs carry "
              "their own\nRun with --help for more information.\n",
              stderr);
        return 2;
    }

    if (keepGoing)
        RotCoilData_onError = printAndCarryOn;
    const char *folder = outDir.empty() ? "." : outDir.c_str();
    // The run's results are one run's: no other run writes into the folder meanwhile.
    OutputFile_holdFolder(folder);
    if (!files.empty() && !namesAreOwn(files))
        return 1;
    int failures = 0;
    for (const std::string &path : files)
        failures += !MagnetAnalysis_process(path.c_str(), length, Complex{target[0], target[1]},
                                            outDir.c_str());
    if (files.empty())
        for (const Job &job : builtInJobs)
            failures += !MagnetAnalysis_process(job.path, job.length, job.target, outDir.c_str());
    return failures ? 1 : 0;
}

int main(int argc, char **argv)
{
    // The parser and the list of names allocate as C++ does: running out of memory there
    // ends the program as the library's own "Out of memory" does.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fatalError("Out of memory");
    }
}
