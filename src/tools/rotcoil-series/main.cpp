// rotcoil-series: a production series of magnets against the lattice's tolerances. Every
// input is analysed as rotcoil analyses it (raw files) or reloaded from rotcoil's units
// CSV; each magnet passes or fails, and the series' systematic and random harmonics are
// written beside the table.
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
static const std::terminate_handler previousTerminate = Program_endWithoutMemory(stderr);

#include <CLI/CLI.hpp>

#include "record/RotCoilData.h"
#include "series/Series.h"
#include "support/Parallel.h"
#include "support/Text.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"

// Reports outside the per-file traps (tolerance file, output files, memory) are printed,
// and the program decides its exit status; it never waits for a key.
static void printAndCarryOn(const char *message)
{
    Text_printConsole(stderr, "Error: %s\n", message);
    fflush(stderr);
}

static const char description[] =
    "Series qualification of rotating-coil measurements. Each INPUT is a raw coil file,\n"
    "analysed exactly as rotcoil analyses it, or a units CSV written by rotcoil\n"
    "(<name>units<R>mm.csv, whose note gives the centring and the rotation). Every magnet\n"
    "is checked against the tolerance file and the series' mean and spread of every\n"
    "harmonic against its systematic and random limits. Writes series.csv,\n"
    "series-harmonics.csv and series.html. Harmonics are named b<n>/a<n> (normal/skew\n"
    "2n-pole: b1 dipole, b2 quadrupole, b3 sextupole).";

static const char footer[] =
    "Console: one line per magnet ('<magnet>: pass', '<magnet>: fail (b3.max, centre)',\n"
    "'<magnet>: error: <message>'), then 'N magnets: P pass, F fail, E error'.\n"
    "Exit status: 0 every magnet passes; 3 some fail (or a series limit fails); 1 some\n"
    "input could not be analysed or an output not written; 2 bad command line or\n"
    "tolerance file.";

static int run(int argc, char **argv)
{
    CLI::App app(description, "rotcoil-series");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil-series " ROTCOIL_VERSION);

    std::vector<std::string> inputs;
    std::string tolerancesPath, outDir;
    double length = 1.0, radiusMm = 0.0;
    std::array<double, 2> target = {0.0, 0.0};
    int jobs = 1;
    bool verbose = false;
    app.add_option("INPUT", inputs, "Raw coil files or rotcoil units CSVs")->required();
    CLI::Option *tolerancesOption =
        app.add_option("--tolerances", tolerancesPath, "Tolerance file (TOML)");
    app.add_option("-l,--length", length, "Nominal magnet length, m")
        ->check(ProgramOptions_finite() & CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("-t,--target", target, "Target dipole field Bx By, T (centre where the "
                                          "dipole equals it)")
        ->check(ProgramOptions_finite())
        ->capture_default_str();
    CLI::Option *radiusOption =
        app.add_option("-r,--radius", radiusMm,
                       "Radius of the tables, mm (default: the tolerance file's radius_mm, "
                       "else 10)")
            ->check(ProgramOptions_finiteWithin(SERIES_MIN_RADIUS_MM, SERIES_MAX_RADIUS_MM));
    app.add_option("-o,--output", outDir, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    app.add_option("-j,--jobs", jobs,
                   "Files analysed in parallel (0: one per core); the outputs do not depend "
                   "on it")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    app.add_flag("-v,--verbose", verbose, "Print the loader's console lines");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    RotCoilData_onError = printAndCarryOn;
    SeriesTolerances tol;
    SeriesTolerances_clear(&tol);
    // An empty name (an unset variable) is a file that cannot be opened, never "no file".
    if (tolerancesOption->count() && !SeriesTolerances_read(&tol, tolerancesPath.c_str()))
        return 2;
    Series_tableRadius(&tol, radiusOption->count() > 0, radiusMm, &radiusMm);

    std::vector<const char *> paths;
    for (const std::string &input : inputs)
        paths.push_back(input.c_str());
    SeriesOptions opt;
    opt.length = length;
    opt.target = Complex{target[0], target[1]};
    opt.radiusMm = radiusMm;
    opt.jobs = Parallel_workers(jobs);
    opt.verbose = verbose;
    Series s;
    if (!Series_analyse(&s, paths.data(), static_cast<int32_t>(paths.size()), &opt)) {
        SeriesTolerances_free(&tol);
        return 1;
    }
    // Which harmonics exist is known only once the files are read; a limit on one that
    // was not measured is a fault of the tolerance file, and nothing is reported.
    if (s.nharm && !SeriesTolerances_checkTerms(&tol, s.nharm, s.mainIndex)) {
        Series_free(&s);
        SeriesTolerances_free(&tol);
        return 2;
    }
    if (!Series_judge(&s, &tol)) {
        Series_free(&s);
        SeriesTolerances_free(&tol);
        return 1;
    }

    if (tol.path && SeriesTolerances_isEmpty(&tol))
        Text_printConsole(stdout, "no checks in tolerance file '%s'\n", tol.path);
    // The verdict goes out before the files are written, so that a long write is not
    // waited for to learn it.
    TextBuffer verdict;
    TextBuffer_init(&verdict);
    Series_formatRadiusNote(&tol, &verdict);
    Series_formatVerdict(&s, &verdict);
    const bool formatted = !verdict.failed;
    // A console that takes nothing changes neither the files nor the status.
    static_cast<void>(TextBuffer_write(&verdict, stdout));
    fflush(stdout);
    TextBuffer_free(&verdict);
    if (!formatted)
        RotCoilData_report("Out of memory");
    const int status =
        formatted ? Series_exitStatus(&s, Series_write(&s, &tol, outDir.c_str())) : 1;
    Series_free(&s);
    SeriesTolerances_free(&tol);
    return status;
}

int main(int argc, char **argv)
{
    // The parser, the list of inputs and the console's lists allocate as C++ does; the
    // libraries report their own "Out of memory". Nothing is being written at these points.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("Error: Out of memory\n", stderr);
        fflush(stderr);
        return 1;
    }
}
