// rotcoil-series: a production series of magnets against the lattice's tolerances. Every
// input is analysed as rotcoil analyses it (raw files) or reloaded from rotcoil's units
// CSV; each magnet passes or fails, and the series' systematic and random harmonics are
// written beside the table.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

// CLI11 builds its validators while the program starts, before main can catch anything:
// running out of memory there must end as it does everywhere else. Set before the parser's
// header defines its objects.
#include "support/Program.h"
static const std::terminate_handler previousTerminate = Program_endWithoutMemory(stderr);

#include <CLI/CLI.hpp>

#include "record/RotCoilData.h"
#include "series/Series.h"
#include "support/Text.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"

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

static const CLI::Validator Finite = ProgramOptions_finite();

// A ';'-separated list of failed checks as the console shows it: "b3.max, centre".
static std::string listed(const char *checks)
{
    std::string text = checks;
    for (size_t at; (at = text.find(';')) != std::string::npos;)
        text.replace(at, 1, ", ");
    return text;
}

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
        ->check(Finite & CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("-t,--target", target, "Target dipole field Bx By, T (centre where the "
                                          "dipole equals it)")
        ->check(Finite)
        ->capture_default_str();
    CLI::Option *radiusOption =
        app.add_option("-r,--radius", radiusMm,
                       "Radius of the tables, mm (default: the tolerance file's radius_mm, "
                       "else 10)")
            ->check(Finite & CLI::Range(SERIES_MIN_RADIUS_MM, SERIES_MAX_RADIUS_MM));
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

    // Reports outside the per-file traps (tolerance file, output files, memory) are printed.
    RotCoilData_onError = Program_printError;
    SeriesTolerances tol;
    SeriesTolerances_clear(&tol);
    // An empty name (an unset variable) is a file that cannot be opened, never "no file".
    if (tolerancesOption->count() && !SeriesTolerances_read(&tol, tolerancesPath.c_str()))
        return 2;
    if (radiusOption->count() == 0)
        radiusMm = tol.radiusMm > 0 ? tol.radiusMm : SERIES_DEFAULT_RADIUS_MM;
    else if (tol.radiusMm > 0 && tol.radiusMm != radiusMm) {
        Text_printConsole(stderr,
                          "Error: --radius %g mm differs from radius_mm = %g in '%s', the "
                          "radius at which its limits apply\n",
                          radiusMm, tol.radiusMm, tol.path);
        SeriesTolerances_free(&tol);
        return 2;
    }

    std::vector<const char *> paths;
    for (const std::string &input : inputs)
        paths.push_back(input.c_str());
    SeriesOptions opt;
    opt.length = length;
    opt.target = Complex{target[0], target[1]};
    opt.radiusMm = radiusMm;
    opt.jobs = jobs > 0 ? jobs : static_cast<int>(std::thread::hardware_concurrency());
    opt.jobs = opt.jobs > 0 ? opt.jobs : 1;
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
    bool seriesChecked = false;
    for (int32_t k = 0; s.stats && k < 2 * s.nharm; k++)
        seriesChecked = seriesChecked || s.stats[k].checked;
    for (int32_t i = 0; i < s.count; i++) {
        const SeriesMagnet *m = &s.magnets[i];
        const char *name = m->name && *m->name ? m->name : m->path;
        if (m->status == SERIES_PASS)
            Text_printConsole(stdout, "%s: pass\n", name);
        else if (m->status == SERIES_ERROR)
            Text_printConsole(stdout, "%s: error: %s\n", name,
                              m->failed ? m->failed : "Out of memory");
        else
            Text_printConsole(stdout, "%s: fail (%s)\n", name, listed(m->failed).c_str());
    }
    printf("%d magnets: %d pass, %d fail, %d error\n", static_cast<int>(s.count),
           static_cast<int>(s.pass), static_cast<int>(s.fail), static_cast<int>(s.error));
    const bool seriesFails = s.seriesFailed && *s.seriesFailed;
    if (seriesChecked) {
        if (seriesFails)
            printf("series: fail (%s)\n", listed(s.seriesFailed).c_str());
        else
            printf("series: pass\n");
    }
    fflush(stdout);

    const bool written = Series_write(&s, &tol, outDir.c_str());
    const int status = !written || s.error ? 1 : s.fail || seriesFails ? 3 : 0;
    Series_free(&s);
    SeriesTolerances_free(&tol);
    return status;
}

int main(int argc, char **argv)
{
    return Program_run(run, argc, argv, stderr);
}
