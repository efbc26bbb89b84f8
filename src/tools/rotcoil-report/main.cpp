// rotcoil-report: the repeatability of a rotating-coil measurement. Every record of each
// raw file is centred and aligned on its own, as rotcoil does the average, and the spread
// across records is written as CSV tables, an SVG chart and an HTML page.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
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
#include "report/RecordReport.h"
#include "support/OutputFile.h"
#include "support/Text.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"


static int failures = 0;

// A reporting tool runs unattended: the message is printed as rotcoil prints it, but the
// program does not wait for a key; the file is skipped and the exit status says so.
static void reportAndCarryOn(const char *message)
{
    Text_printConsole(stdout, "Error: %s\n", message);
    fflush(stdout);
    failures++;
}

static const char description[] =
    "Repeatability report of rotating-coil raw files. Every record of each file is centred\n"
    "on the target dipole field and aligned on its own, exactly as rotcoil centres and\n"
    "aligns the average of all records; the mean and sample standard deviation across\n"
    "records of each harmonic, of the centre and of the roll angle are written, per raw\n"
    "file, to <base>records.csv, <base>summary.csv, <base>harmonics.svg and\n"
    "<base>report.html, <base> being the file's name after its last '/' or '\\'.";

static const char footer[] =
    "Errors are printed on standard output as \"Error: <message>\", with rotcoil's messages;\n"
    "the file in error is skipped and the other files are still reported.\n"
    "Exit status: 0 when every file was reported, 1 when any file failed, 2 for a bad\n"
    "command line.";

static int run(int argc, char **argv)
{
    CLI::App app(description, "rotcoil-report");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil-report " ROTCOIL_VERSION);

    std::vector<std::string> files;
    double length = 1.0, radiusMm = 10.0;
    std::array<double, 2> target = {0.0, 0.0};
    std::string outDir;
    int jobs = 0;
    app.add_option("RAW", files, "Raw coil files")->required();
    app.add_option("-l,--length", length, "Nominal magnet length, m")
        ->check(ProgramOptions_finiteWithin(1e-4, 100.0))
        ->capture_default_str();
    app.add_option("-t,--target", target, "Target dipole field Bx By, T (centre where the "
                                          "dipole equals it)")
        ->check(ProgramOptions_finiteWithin(-100.0, 100.0))
        ->capture_default_str();
    app.add_option("-r,--radius", radiusMm, "Second reference radius, mm")
        ->check(ProgramOptions_finiteWithin(0.001, 10000.0))
        ->capture_default_str();
    app.add_option("-o,--output", outDir, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    app.add_option("-j,--jobs", jobs,
                   "Threads for files of many records, and small files reported side by side "
                   "(0: one per core, at most 8); the results do not depend on it")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    // Results are named after the input's base name: two inputs of one name would
    // overwrite each other's, so such a run is refused before anything is written.
    std::vector<const char *> paths;
    for (const std::string &path : files)
        paths.push_back(path.c_str());
    int32_t a = 0, b = 0;
    const int same = MagnetAnalysis_findSameName(paths.data(), static_cast<int32_t>(paths.size()),
                                                 &a, &b);
    if (same) {
        if (same < 0)
            printf("Error: Out of memory\n");
        else
            Text_printConsole(stdout, "Error: Inputs '%s' and '%s' have the same name: their "
                              "results would overwrite each other\n", paths[a], paths[b]);
        fflush(stdout);
        return same < 0 ? 1 : 2;
    }
    RotCoilData_onError = reportAndCarryOn;
    // The run's results are one run's: no other run writes into the folder meanwhile.
    OutputFile_holdFolder(outDir.empty() ? "." : outDir.c_str());
    RecordReport_run(paths.data(), static_cast<int32_t>(paths.size()), outDir.c_str(), length,
                     target[0], target[1], radiusMm * 0.001, jobs);
    return failures ? 1 : 0;
}

int main(int argc, char **argv)
{
    return Program_run(run, argc, argv, stdout);
}
