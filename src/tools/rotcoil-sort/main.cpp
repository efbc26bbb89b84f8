// rotcoil-sort: the measured magnets of a series sorted onto the quadrupole slots of a
// lattice where their errors disturb the beam least, and those errors written for the
// optics codes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

// CLI11 builds its validators while the program starts, before main can catch anything:
// running out of memory there must end as it does everywhere else. Set before the parser's
// header defines its objects.
#include "support/Program.h"
static const std::terminate_handler previousTerminate = Program_endWithoutMemory(stderr);

#include <CLI/CLI.hpp>

#include "lattice/Lattice.h"
#include "support/Text.h"
#include "support/TextBuffer.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"

static const char description[] =
    "Sorts the measured magnets of a series onto the quadrupole slots of a lattice so that\n"
    "their gradient errors and centre offsets disturb the beam least: the rms beta-beat and\n"
    "orbit of linear theory over every row of the optics table, by simulated annealing.\n"
    "SERIES is series.csv as rotcoil-series writes it; its 'pass' magnets are taken (--all:\n"
    "'fail' ones too). Writes sort.csv, errors.madx (EALIGN and EFCOMP per slot), errors.json,\n"
    "sort-optics.csv and sort.html.";

static const char footer[] =
    "Console: the inputs, then the rms beta-beat (%) and orbit (mm) of each plane and the\n"
    "objective for the result, the given assignment (series order) and 1000 random ones\n"
    "(median, 5th percentile), the spares and the files written.\n"
    "Exit status: 0 written; 1 an input could not be read or is unusable, or a file not\n"
    "written; 2 a bad command line or optics table.";

// A number that is finite (CLI11's own checks let infinity through).
static bool finiteNumber(const std::string &text, double *v)
{
    size_t used = 0;
    try {
        *v = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size() && std::isfinite(*v);
}

// "beat=W,orbit=W", either part left out for its default of 1.
static std::string parseWeights(const std::string &text, LatticeWeights *w)
{
    w->beat = w->orbit = 1;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        double v = 0;
        if (equals == std::string::npos || (key != "beat" && key != "orbit") ||
            !finiteNumber(item.substr(equals + 1), &v) || v < 0)
            return "--weights: '" + item + "' is not beat=W or orbit=W with a finite W >= 0";
        (key == "beat" ? w->beat : w->orbit) = v;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (w->beat + w->orbit <= 0)
        return "--weights: both weights are 0";
    return std::string();
}

// Text from a file or the user for the console: control bytes shown, never sent.
static std::string shown(const char *text)
{
    TextBuffer b;
    TextBuffer_init(&b);
    TextBuffer_console(&b, text);
    const char *t = TextBuffer_text(&b);
    std::string out = t ? t : "";
    TextBuffer_free(&b);
    if (!t)
        throw std::bad_alloc();
    return out;
}

static void printFigures(const char *label, const LatticeFigures *f)
{
    printf("%-26s %10.4f %10.4f %11.4f %11.4f %11.4f\n", label, f->rms[LATTICE_BEAT_X],
           f->rms[LATTICE_BEAT_Y], f->rms[LATTICE_ORBIT_X], f->rms[LATTICE_ORBIT_Y], f->objective);
}

static void printJob(const LatticeJob *job, const LatticeRequest *req)
{
    const TwissTable *t = &job->twiss;
    if (job->line)
        printf("Optics '%s': %d rows, a transfer line\n", shown(t->path).c_str(),
               static_cast<int>(t->count));
    else
        printf("Optics '%s': %d rows, a ring (Q1 = %.6g, Q2 = %.6g)\n", shown(t->path).c_str(),
               static_cast<int>(t->count), t->q1, t->q2);
    printf("Slots matching '%s': %d\n", shown(req->slots).c_str(),
           static_cast<int>(job->slots.count));
    printf("Magnets from '%s': %d (%s; %d rows left out), %d spares\n",
           shown(job->series.path).c_str(), static_cast<int>(job->series.count),
           req->all ? "status pass or fail" : "status pass", static_cast<int>(job->series.left),
           static_cast<int>(LatticeJob_spares(job)));
    if (job->series.fromMean)
        printf("No main_dev_rel in '%s': gradient errors from the mean main field of the %d "
               "magnets\n",
               shown(job->series.path).c_str(), static_cast<int>(job->series.count));
    printf("%-26s %10s %10s %11s %11s %11s\n", "", "beat x %", "beat y %", "orbit x mm",
           "orbit y mm", "objective");
    char label[64];
    if (job->sorted) {
        snprintf(label, sizeof label, "sorted (seed %llu)",
                 static_cast<unsigned long long>(req->seed));
        printFigures(label, &job->resultFigures);
        printFigures("given (series order)", &job->givenFigures);
    } else {
        printFigures("given (not sorted)", &job->givenFigures);
    }
    printFigures("random: median", &job->randoms.median);
    printFigures("random: 5th percentile", &job->randoms.p5);
    std::string spares;
    for (int32_t k = job->slots.count; k < job->series.count; k++) {
        if (!spares.empty())
            spares += ", ";
        spares += shown(LatticeSeries_name(&job->series, job->result[k]));
    }
    printf("Spares: %s\n", spares.empty() ? "none" : spares.c_str());
    fflush(stdout);
}

// The output folder as the console shows it, with its separator, set before the files
// are written: the announcement of each file then allocates nothing.
static std::string shownFolder;

static void wrote(const char *path)
{
    Text_printConsole(stdout, "Wrote '%s%s'\n", shownFolder.c_str(), Text_baseName(path));
}

static int run(int argc, char **argv)
{
    CLI::App app(description, "rotcoil-sort");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil-sort " ROTCOIL_VERSION);

    std::string seriesPath, twissPath, slots, assign, weights = "beat=1,orbit=1", outDir;
    bool line = false, all = false;
    unsigned long long seed = 1;
    double radiusMm = 10;
    app.add_option("SERIES", seriesPath, "series.csv of rotcoil-series")->required();
    app.add_option("--twiss", twissPath, "The lattice's optics: a MAD-X TWISS table (TFS)")
        ->required();
    app.add_option("--slots", slots,
                   "The slots: QUADRUPOLE rows whose NAME matches this extended regular "
                   "expression (letter case ignored)")
        ->required();
    app.add_flag("--line", line, "A transfer line: errors act downstream only, no tunes needed");
    app.add_flag("--all", all, "Take every analysed magnet, failed ones too");
    app.add_option("--seed", seed, "Seed of the annealing and of the random assignments")
        ->capture_default_str();
    app.add_option("--weights", weights,
                   "Weights of the objective per % of rms beta-beat and "
                   "per mm of rms orbit")
        ->capture_default_str();
    app.add_option("--assign", assign,
                   "A CSV with columns slot and magnet (sort.csv is one): "
                   "evaluate and export it, without sorting");
    app.add_option("-r,--radius", radiusMm,
                   "The series' table radius, mm (rotcoil-series' "
                   "--radius or radius_mm)")
        ->check(ProgramOptions_finiteWithin(0.001, 10000.0))
        ->capture_default_str();
    app.add_option("-o,--output", outDir, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    LatticeRequest req;
    memset(&req, 0, sizeof req);
    try {
        app.parse(argc, argv);
        const std::string why = parseWeights(weights, &req.weights);
        if (!why.empty())
            throw CLI::ValidationError(why);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    req.twiss = twissPath.c_str();
    req.series = seriesPath.c_str();
    req.slots = slots.c_str();
    req.assign = assign.empty() ? nullptr : assign.c_str();
    req.line = line;
    req.all = all;
    req.seed = seed;
    req.radiusMm = radiusMm;

    LatticeJob job;
    LatticeError err;
    if (!LatticeJob_run(&job, &req, &err)) {
        fprintf(stderr, "Error: %s\n", shown(err.message).c_str());
        return err.kind == LATTICE_BAD_TABLE || err.kind == LATTICE_BAD_REQUEST ? 2 : 1;
    }
    int status = 0;
    try {
        printJob(&job, &req);
        shownFolder = shown(outDir.c_str());
        if (!shownFolder.empty() && shownFolder.back() != '/')
            shownFolder += '/';
        if (!LatticeJob_write(&job, outDir.c_str(), wrote, &err)) {
            fprintf(stderr, "Error: %s\n", shown(err.message).c_str());
            status = 1;
        }
    } catch (...) {
        LatticeJob_free(&job);
        throw;
    }
    fflush(stdout);
    LatticeJob_free(&job);
    return status;
}

int main(int argc, char **argv)
{
    // The parser, the paths and the console's text allocate as C++ does; the library
    // reports its own "Out of memory". Nothing is being written at these points.
    return Program_run(run, argc, argv, stderr);
}
