// rotcoil-shim: the iron wires that bring a measured magnet's harmonics into tolerance, and
// the calibration of their response from a magnet measured before and after shimming.
#include <array>
#include <cmath>
#include <cstdio>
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
#include "shim/Shim.h"
#include "support/Text.h"
#include "support/TextBuffer.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"

static const char description[] =
    "Shimming of a measured magnet: the length of iron wire for each slot of a holder in the\n"
    "bore that brings the magnet's harmonics into its tolerances, and the magnet predicted\n"
    "with them. INPUT is a raw coil file, analysed exactly as rotcoil analyses it, or a units\n"
    "CSV written by rotcoil. Writes <magnet>shims.csv, <magnet>shim-prediction.csv and\n"
    "<magnet>shim.html. With --applied, the magnet already carries the sheet's wires: the\n"
    "lengths are the new totals, with the change per slot.\n"
    "With --fit-scale BEFORE AFTER and --applied SHEET, prints the geometry's scale that best\n"
    "explains the change the sheet's wires made.";

static const char footer[] =
    "Harmonics are named b<n>/a<n> (normal/skew 2n-pole: b1 dipole, b2 quadrupole), in units\n"
    "at the tolerance file's radius_mm, else 10 mm. Console: '<magnet>: K of N slots used, L mm\n"
    "of wire, largest remaining b5 = 0.123 units at 10 mm, predicted: pass' (or 'predicted: fail\n"
    "(b3.max, main)'); with --fit-scale, 'scale = S (...)'.\n"
    "Exit status: 0 the prediction meets the tolerances (or the scale was fitted); 3 it does\n"
    "not; 1 an input that cannot be analysed or an output not written; 2 a bad command line,\n"
    "geometry, tolerance file or sheet.";

static const CLI::Validator Finite = ProgramOptions_finite();

struct Options {
    std::string input, geometry, tolerances, applied, outDir;
    std::vector<std::string> fitScale; // BEFORE AFTER
    double length = 1.0;
    std::array<double, 2> target = {0.0, 0.0};
    bool verbose = false;
};

// Everything the files hold, released together.
struct Inputs {
    ShimGeometry geometry = {};
    SeriesTolerances tolerances;
    ShimSheet sheet = {};
    MagnetAnalysis magnets[2] = {};
    int loaded = 0;
    Inputs() { SeriesTolerances_clear(&tolerances); }
    ~Inputs()
    {
        ShimGeometry_free(&geometry);
        SeriesTolerances_free(&tolerances);
        ShimSheet_free(&sheet);
        for (int i = 0; i < loaded; i++)
            MagnetAnalysis_free(&magnets[i]);
    }
};

// Runs a reader of an input file under a trap: 0 when it read the file; else, once its message
// is printed, 1 when memory ran out and 2 for the file.
template <class Reader>
static int readInput(Reader read)
{
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    const int good = read();
    RotCoilTrap_end(&trap);
    if (good)
        return 0;
    Program_printError(trap.message);
    return Text_findNoCase(trap.message, "out of memory") ? 1 : 2;
}

// The geometry, the tolerances and the sheet; 0, or the exit status after the report.
static int readFiles(const Options &o, Inputs *in)
{
    if (const int status = readInput(
            [&] { return ShimGeometry_read(&in->geometry, o.geometry.c_str()); }))
        return status;
    if (!o.tolerances.empty())
        if (const int status = readInput(
                [&] { return SeriesTolerances_read(&in->tolerances, o.tolerances.c_str()); }))
            return status;
    if (!o.applied.empty())
        return readInput(
            [&] { return ShimSheet_read(&in->sheet, o.applied.c_str(), &in->geometry); });
    return 0;
}

// Analyses each path into the next magnet of in; 0, or the exit status after the report.
static int loadMagnets(const Options &o, const std::vector<std::string> &paths, Inputs *in)
{
    const Complex target{o.target[0], o.target[1]};
    for (const std::string &path : paths) {
        MagnetAnalysis *ma = &in->magnets[in->loaded];
        if (!Shim_load(ma, path.c_str(), o.length, target, o.verbose))
            return 1;
        in->loaded++;
        if (!ShimGeometry_checkRecord(&in->geometry, &ma->rd) ||
            !SeriesTolerances_checkTerms(&in->tolerances, ma->rd.nharm,
                                         static_cast<int32_t>(ma->rd.refp)))
            return 2;
    }
    return 0;
}

static double tableRadiusMm(const SeriesTolerances *tol)
{
    return tol->radiusMm > 0 ? tol->radiusMm : SERIES_DEFAULT_RADIUS_MM;
}

// Ends the console's line in b: 1, or 0 after the report when memory ran out (b released).
static int endLine(TextBuffer *b)
{
    TextBuffer_putc(b, '\n');
    if (!b->failed)
        return 1;
    TextBuffer_free(b);
    RotCoilData_report("Out of memory");
    return 0;
}

// Prints the line in b to standard output and releases b: 1, or 0 when it cannot be written.
static int printLine(TextBuffer *b)
{
    const int written = TextBuffer_write(b, stdout) && fflush(stdout) == 0;
    TextBuffer_free(b);
    return written;
}

static int fitScale(const Options &o, Inputs *in)
{
    if (const int status = loadMagnets(o, o.fitScale, in))
        return status;
    double scale, rms;
    int32_t count;
    const double radiusMm = tableRadiusMm(&in->tolerances);
    if (!Shim_fitScale(&in->magnets[0], &in->magnets[1], &in->geometry, in->sheet.lengthMm,
                       radiusMm, Complex{o.target[0], o.target[1]}, &scale, &rms, &count))
        return 1;
    TextBuffer b;
    TextBuffer_init(&b);
    TextBuffer_puts(&b, "scale = ");
    TextBuffer_general(&b, scale, 6);
    TextBuffer_puts(&b, " (fitted over ");
    TextBuffer_int(&b, count);
    TextBuffer_puts(&b, " target harmonics; what it leaves unexplained: ");
    TextBuffer_general(&b, rms, 3);
    TextBuffer_puts(&b, " units rms at ");
    TextBuffer_general(&b, radiusMm, 10);
    TextBuffer_puts(&b, " mm)");
    return endLine(&b) && printLine(&b) ? 0 : 1;
}

static int shim(const Options &o, Inputs *in)
{
    if (const int status = loadMagnets(o, {o.input}, in))
        return status;
    ShimRequest req;
    req.geometry = &in->geometry;
    req.tolerances = &in->tolerances;
    req.radiusMm = tableRadiusMm(&in->tolerances);
    req.target = Complex{o.target[0], o.target[1]};
    req.appliedMm = o.applied.empty() ? nullptr : in->sheet.lengthMm;
    ShimPlan plan;
    if (!ShimPlan_make(&plan, &in->magnets[0], &req))
        return 1;
    char name[4200];
    Series_magnetName(o.input.c_str(), name, sizeof name);
    TextBuffer b;
    TextBuffer_init(&b);
    TextBuffer_console(&b, name);
    TextBuffer_puts(&b, ": ");
    ShimPlan_putSummary(&plan, &b);
    // The line is made before any file is written: a run that fails leaves none behind.
    if (!endLine(&b)) {
        ShimPlan_free(&plan);
        return 1;
    }
    const bool printed = printLine(&b);
    const bool written = ShimPlan_write(&plan, &in->geometry, o.outDir.c_str(), name);
    const int status = !printed || !written ? 1 : ShimPlan_passes(&plan) ? 0 : 3;
    ShimPlan_free(&plan);
    return status;
}

static int run(int argc, char **argv)
{
    CLI::App app(description, "rotcoil-shim");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil-shim " ROTCOIL_VERSION);
    Options o;
    app.add_option("INPUT", o.input, "Raw coil file or rotcoil units CSV of the magnet");
    app.add_option("--geometry", o.geometry, "Geometry file (TOML): slots, wire, material, "
                                             "targets")
        ->required();
    app.add_option("--tolerances", o.tolerances, "Tolerance file (TOML), as rotcoil-series "
                                                 "reads it: the limits and the weights");
    app.add_option("--applied", o.applied, "Shim sheet of the wires the magnet carries");
    app.add_option("--fit-scale", o.fitScale, "Fit the scale from the magnet before and after "
                                              "the --applied wires")
        ->expected(2);
    app.add_option("-l,--length", o.length, "Nominal magnet length, m")
        ->check(Finite & CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("-t,--target", o.target, "Target dipole field Bx By, T (centre where the "
                                            "dipole equals it)")
        ->check(Finite)
        ->capture_default_str();
    app.add_option("-o,--output", o.outDir, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    app.add_flag("-v,--verbose", o.verbose, "Print the loader's console lines");
    try {
        app.parse(argc, argv);
        if (o.fitScale.empty() == o.input.empty())
            throw CLI::ValidationError("INPUT", "give either INPUT or --fit-scale BEFORE AFTER");
        if (!o.fitScale.empty() && o.applied.empty())
            throw CLI::ValidationError("--fit-scale", "needs --applied with the sheet of the "
                                                      "wires between BEFORE and AFTER");
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    RotCoilData_onError = Program_printError;
    Inputs in;
    if (const int status = readFiles(o, &in))
        return status;
    return o.fitScale.empty() ? shim(o, &in) : fitScale(o, &in);
}

int main(int argc, char **argv)
{
    return Program_run(run, argc, argv, stderr);
}
