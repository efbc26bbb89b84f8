// rotcoil-benchgen: writes a synthetic rotating-coil raw file of a quadrupole with known
// harmonics, offset and roll.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "benchgen/BenchMagnet.h"
#include "record/RotCoilData.h"
#include "shim/Shim.h"
#include "support/OutputFile.h"
#include "support/Version.h"

// Builds a synthetic magnet from the command line and writes it as a raw file, prints its
// description, or does both. run binds the options to one BenchOptions. Validators judge each text
// while it is parsed, and checkOptions then judges the combinations. buildMagnet turns the options
// into a BenchMagnet, with coefficient arrays that run owns; addShims may alter those arrays in
// place before writeMagnet checks and writes the result. The steps between parsing and writing
// return 0 to go on, or the exit status once their message is on standard error.
static const char description[] =
    "Writes a rotating-coil raw file of a quadrupole with known harmonics, offset and roll,\n"
    "in the layout that rotcoil reads, so that an analysis can be checked against the\n"
    "magnet it should recover.";

static const char footer[] =
    "--b N=U and --a N=U name harmonics as the other tools do: b1 dipole, b2 quadrupole,\n"
    "b3 sextupole, ... (normal b, skew a). --normal-units and --skew-units count from 0\n"
    "instead: 0 dipole, 1 quadrupole, 2 sextupole, ... Units are parts in 10^4 of the main\n"
    "quadrupole at the reference radius. --x0 and --y0 place the magnet's centre as seen\n"
    "from the coil axis and --roll turns it counter-clockwise, seen with z towards the\n"
    "viewer: the tools report them as offset_x_um, offset_y_um and roll_mrad, with their\n"
    "signs. --describe prints the magnet under those names on standard output.\n"
    "--shims adds the field of a shim sheet's iron wires, magnetised by the magnet, at the\n"
    "sheet's slots in the magnet's own frame (before --x0, --y0 and --roll), by rotcoil-shim's\n"
    "model; --shim-scale stands in for the geometry's scale, as a response the model misses.\n"
    "Exit status: 0 when the file was written, 1 when it could not be written, 2 for a bad\n"
    "command line, shim sheet or geometry, or a magnet that cannot be written (the reason\n"
    "goes to standard error).";

// Everything the command line sets, with its defaults.
struct BenchOptions {
    // addOptions hands the parser the addresses of these fields, so the struct must stay in place
    // until parsing ends. The values set here are also the defaults that the help shows.
    int nharm = 15, records = 5, seed = 1;
    double gradient = 50.0, x0 = 0.0, y0 = 0.0, roll = 0.0, radiusMm = 20.0;
    double tCoil = 0.15, dqCoil = 0.148, nominal = 1.0, noiseRel = 0.0, noiseAbs = 0.0;
    std::string lineEnd = "lf";
    // A list although one file is allowed: a second name is then collected too, and checkOptions
    // can quote it in its message.
    std::vector<std::string> outputs;
    bool describe = false;
    std::string shims, shimGeometry; // a shim sheet and its geometry, or ""
    // NaN can mark "not given" because the option's check accepts finite numbers only.
    double shimScale = NAN;          // NaN: the geometry's
    // Units per harmonic, in command-line order, a later option winning.
    std::vector<double> normalUnits = std::vector<double>(BENCH_MAX_HARMONICS, 0.0);
    // Both lists have full length whatever --harmonics says, because that option may come after
    // the units on the command line.
    std::vector<double> skewUnits = std::vector<double>(BENCH_MAX_HARMONICS, 0.0);
    // -1 while no units were given. It never goes down: --b 9=5 followed by --b 9=0 leaves it at
    // 8, so harmonic 9 still has to fit within --harmonics.
    int highestUnits = -1; // highest harmonic given in units
};

// Returns the status of a bad command line, so a caller can report and leave in one statement. A
// null detail drops the space before it as well.
static int fail(const char *message, const char *detail)
{
    fprintf(stderr, "rotcoil-benchgen: %s%s%s\n", message, detail ? " " : "", detail ? detail : "");
    return 2;
}

// The whole text must be one finite number: "" leaves end at the start, "1.5x" stops at the x,
// "1e999" sets errno, and "nan" converts but is not finite. *value is overwritten even when the
// result is false.
static bool parseNumber(const std::string &text, double *value)
{
    char *end;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    *value = strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(*value);
}

// Base 10 is fixed, so "010" is ten, and "3.0" is refused because the conversion stops at the
// point. As in parseNumber, *value is written even on failure.
static bool parseInteger(const std::string &text, long low, long high, long *value)
{
    char *end;
    errno = 0;
    *value = strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

// "N=U": a harmonic number, counted from first (0 for the record's index, 1 for b<N>),
// and its units; *index is the record's index.
static bool parseUnits(const std::string &text, long first, long *index, double *units)
{
    const size_t equals = text.find('=');
    // The tests run left to right: a missing "=" or an empty number is refused before substr is
    // used. With first = 1 the accepted range is 1 to BENCH_MAX_HARMONICS, so "3=12.5" gives index
    // 3 and units 12.5, and the subtraction below makes the index 2, always inside the units
    // lists.
    const bool good = equals != std::string::npos && equals > 0 && equals <= 15 &&
                      parseInteger(text.substr(0, equals), first,
                                   BENCH_MAX_HARMONICS - 1 + first, index) &&
                      parseNumber(text.substr(equals + 1), units);
    if (good)
        *index -= first;
    return good;
}

// ---- Options ----

static CLI::Validator finiteNumber()
{
    // CLI11 takes an empty string as acceptance and any other as the error text. The value parsed
    // here is dropped, since the check only judges the text.
    return CLI::Validator(
        [](std::string &text) {
            double value;
            return parseNumber(text, &value) ? std::string() : "not a finite number: " + text;
        },
        "NUMBER");
}

// The limits are captured by value because the validator is used after this call has returned.
// Options bound to an int need limits that fit an int, as the text is judged here as a long.
static CLI::Validator integerIn(long low, long high)
{
    return CLI::Validator(
        [low, high](std::string &text) {
            long value;
            return parseInteger(text, low, high, &value)
                       ? std::string()
                       : "must be " + std::to_string(low) + " to " + std::to_string(high) +
                             ", not " + text;
        },
        "INT");
}

// The options that give units by harmonic number: the record's index, or b<N> / a<N>.
struct UnitsOption {
    const char *name;
    bool skew;
    long first; // the number of the dipole
    const char *help;
};

// Two spellings share each list: --b 3=U and --normal-units 2=U both set normalUnits[2], and the
// later one on the command line wins.
static const UnitsOption unitsOptions[] = {
    {"--b", false, 1,
     "Normal units of b<N> (b1 dipole, b3 sextupole, ...) at the reference radius; may be "
     "repeated"},
    {"--a", true, 1,
     "Skew units of a<N> (a2 skew quadrupole, a3 skew sextupole, ...); may be repeated"},
    {"--normal-units", false, 0,
     "Normal units of harmonic N counted from 0 (0 dipole, 2 sextupole, ...): --b N+1=U"},
    {"--skew-units", true, 0, "Skew units of harmonic N counted from 0: --a N+1=U"},
};

static CLI::Validator unitsPair(const UnitsOption &u)
{
    return CLI::Validator(
        [u](std::string &text) {
            long index;
            double units;
            if (!parseUnits(text, u.first, &index, &units))
                return "expected N=UNITS with N from " + std::to_string(u.first) + " to " +
                       std::to_string(BENCH_MAX_HARMONICS - 1 + u.first) + ", not " + text;
            // index already counts from 0 here, so 1 is the quadrupole for both --b 2=U and
            // --normal-units 1=U. The skew quadrupole has no option of its own and stays allowed.
            if (!u.skew && index == 1)
                return "the normal quadrupole is set by --gradient: " + text;
            return std::string();
        },
        "N=UNITS");
}

// Stores units of one harmonic as its option is met, so that a later option wins.
static void setUnits(BenchOptions *o, bool skew, long index, double units)
{
    (skew ? o->skewUnits : o->normalUnits)[static_cast<size_t>(index)] = units;
    if (index > o->highestUnits)
        o->highestUnits = static_cast<int>(index);
}

static void addUnitsOptions(CLI::App &app, BenchOptions &o)
{
    // trigger_on_parse runs the callback each time an option is met, not once after parsing. That
    // keeps the order between different names: --b 3=5 --sextupole-units 7 leaves 7 in
    // normalUnits[2]. The callbacks hold o by reference, so it must outlive the parse.
    for (const UnitsOption &u : unitsOptions)
        app.add_option_function<std::string>(
               u.name,
               [&o, u](const std::string &text) {
                   // The check has accepted the text by now; it is parsed again to obtain the
                   // numbers, which the check does not pass on.
                   long index;
                   double units;
                   if (parseUnits(text, u.first, &index, &units))
                       setUnits(&o, u.skew, index, units);
               },
               u.help)
            ->check(unitsPair(u))
            ->trigger_on_parse();
    // These options take the units alone, so the index is fixed here, counted from 0: 2 for b3 and
    // 5 for b6.
    const struct {
        const char *name;
        long index;
        const char *help;
    } named[] = {{"--sextupole-units", 2, "The same as --b 3=U"},
                 {"--dodecapole-units", 5, "The same as --b 6=U"}};
    for (const auto &n : named) {
        // The callback runs after this function and its table are gone, so it captures a copy of
        // the number.
        const long index = n.index;
        app.add_option_function<std::string>(
               n.name,
               [&o, index](const std::string &text) {
                   double units;
                   if (parseNumber(text, &units))
                       setUnits(&o, false, index, units);
               },
               n.help)
            ->check(finiteNumber())
            ->trigger_on_parse();
    }
}

static void addOptions(CLI::App &app, BenchOptions &o)
{
    app.add_option("OUTPUT", o.outputs, "The raw file to write");
    app.add_option("--harmonics", o.nharm, "Harmonic terms")
        ->check(integerIn(1, BENCH_MAX_HARMONICS))
        ->capture_default_str();
    app.add_option("--gradient", o.gradient, "Main quadrupole gradient, T/m")
        ->check(finiteNumber())
        ->capture_default_str();
    addUnitsOptions(app, o);
    // The table is temporary, but each value points into o, and that is the double the parser
    // binds to.
    const struct {
        const char *name;
        double *value;
        const char *help;
    } numbers[] = {
        {"--x0", &o.x0, "Magnet offset x: its centre as seen from the coil axis, m"},
        {"--y0", &o.y0, "Magnet offset y: its centre as seen from the coil axis, m"},
        {"--roll", &o.roll, "Magnet roll about z, rad, positive counter-clockwise"},
        {"--radius-mm", &o.radiusMm, "Coil reference radius, mm"},
        {"--t-coil", &o.tCoil, "T coil length, m"},
        {"--dq-coil", &o.dqCoil, "D/Q coil length, m"},
        {"--nominal-length", &o.nominal, "Nominal magnet length the analysis will use, m"},
        {"--noise-rel", &o.noiseRel, "Noise of +-A times each value"},
        {"--noise-abs", &o.noiseAbs, "Noise of +-A in the file's value units"},
    };
    for (const auto &n : numbers)
        app.add_option(n.name, *n.value, n.help)->check(finiteNumber())->capture_default_str();
    app.add_option("--records", o.records, "Measurement records")
        ->check(integerIn(1, 100000000))
        ->capture_default_str();
    // The upper limit is the largest 32-bit signed integer, as the field is an int. With negatives
    // refused, the later cast to uint64_t keeps the value.
    app.add_option("--seed", o.seed, "Seed of the noise")
        ->check(integerIn(0, 2147483647))
        ->capture_default_str();
    // The match is exact and case-sensitive. buildMagnet relies on it, as it takes whatever is
    // neither crlf nor cr for lf.
    app.add_option("--line-end", o.lineEnd, "Line ends: lf, crlf or cr")
        ->check(CLI::Validator(
            [](std::string &text) {
                return text == "lf" || text == "crlf" || text == "cr"
                           ? std::string()
                           : "must be lf, crlf or cr, not " + text;
            },
            "lf|crlf|cr"))
        ->capture_default_str();
    app.add_flag("--describe", o.describe,
                 "Print the magnet on standard output as the tools report it (radius_mm, "
                 "main, offset_x_um, offset_y_um, offset_um, roll_mrad, b1..bN, a1..aN); "
                 "without OUTPUT nothing is written");
    app.add_option("--shims", o.shims, "Shim sheet (rotcoil-shim's <magnet>shims.csv) of the "
                                       "wires to add");
    app.add_option("--shim-geometry", o.shimGeometry, "The geometry file of the --shims sheet");
    // Both checks must pass, so 0 is allowed and negative values are not. No default is captured,
    // since the field holds the NaN marker.
    app.add_option("--shim-scale", o.shimScale, "The wires' true scale (default: the geometry's)")
        ->check(finiteNumber() & CLI::NonNegativeNumber);
    // As before the parser came: a repeated option takes its last value.
    for (CLI::Option *option : app.get_options())
        if (option->get_name() != "OUTPUT" && option->get_expected_max() == 1)
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// ---- Steps ----

// What the parser cannot see alone; 0, or the exit status after the message.
static int checkOptions(const BenchOptions &o)
{
    if (o.outputs.empty() && !o.describe)
        return fail("no output file given; see --help", nullptr);
    if (o.outputs.size() > 1)
        return fail("more than one output file:", o.outputs[1].c_str());
    // highestUnits counts from 0 and nharm is a number of terms: with --harmonics 6, --b 6=U has
    // index 5 and passes, while --b 7=U has index 6 and is refused.
    if (o.highestUnits >= o.nharm)
        return fail("a harmonic given in units is beyond --harmonics", nullptr);
    // Units are fractions of the main quadrupole, so with a zero gradient they would describe no
    // field.
    if (o.highestUnits >= 0 && o.gradient == 0.0)
        return fail("units need a non-zero --gradient", nullptr);
    // The first test catches one of the two files without the other, the second a scale given
    // without any sheet.
    if (o.shims.empty() != o.shimGeometry.empty() || (o.shims.empty() && !std::isnan(o.shimScale)))
        return fail("--shims and --shim-geometry go together, and --shim-scale with them", nullptr);
    return 0;
}

// The magnet of the options; its coefficients go into the caller's arrays.
static void buildMagnet(const BenchOptions &o, BenchMagnet *m, double *normal, double *skew)
{
    BenchMagnet_init(m);
    m->nharm = o.nharm;
    m->refr = o.radiusMm * 0.001;
    // The call gets no length or radius of its own, only m, so nharm and refr are set before it.
    // normal and skew hold nharm terms each, while the units lists are longer.
    BenchMagnet_setUnits(m, o.gradient, o.normalUnits.data(), o.skewUnits.data(), normal, skew);
    m->x0 = o.x0;
    m->y0 = o.y0;
    m->roll = o.roll;
    m->tCoil = o.tCoil;
    m->dqCoil = o.dqCoil;
    m->nominal = o.nominal;
    m->records = o.records;
    m->noiseRelative = o.noiseRel;
    m->noiseAbsolute = o.noiseAbs;
    m->seed = static_cast<uint64_t>(o.seed);
    m->lineEnd = o.lineEnd == "crlf" ? BENCH_LINE_END_CRLF
                 : o.lineEnd == "cr" ? BENCH_LINE_END_CR
                                     : BENCH_LINE_END_LF;
}

// Adds the wires of the options' shim sheet to the magnet's own coefficients; 0, or the exit
// status after the message.
static int addShims(const BenchOptions &o, BenchMagnet *m, double *normal, double *skew)
{
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    ShimGeometry g;
    // sheet and moments start empty because the chain of conditions below may stop before filling
    // them, while the releases after it run in every case.
    ShimSheet sheet = {};
    Complex *moments = nullptr;
    // What the coil will measure: the geometry must suit it as rotcoil-shim's does.
    RotCoilData coil = {};
    coil.nharm = m->nharm;
    // Index of the main harmonic: the quadrupole, or 0 when a single term leaves no index 1.
    coil.refp = m->nharm > 1 ? 1 : 0;
    coil.refr = m->refr;
    if (ShimGeometry_read(&g, o.shimGeometry.c_str()) && ShimGeometry_checkRecord(&g, &coil) &&
        ShimSheet_read(&sheet, o.shims.c_str(), &g) &&
        (moments = static_cast<Complex *>(malloc(g.nslots * sizeof(Complex))))) {
        // Either series is C_n radius^n: C_n itself, or the field at the radius.
        const double radius = m->atRadius ? m->refr : 1.0;
        // The moments are computed while normal and skew still hold the magnet alone;
        // ShimWires_add then changes both arrays, so the two calls cannot be swapped.
        ShimWires_moments(&g, normal, skew, m->nharm, radius, moments);
        ShimWires_add(&g, moments, sheet.lengthMm, std::isnan(o.shimScale) ? g.scale : o.shimScale,
                      m->nominal, radius, m->nharm, normal, skew);
    }
    // Tested before moments is released. A null pointer without a trapped error is put down to the
    // allocation, the last link of the chain.
    const bool noMemory = !trap.failed && !moments;
    free(moments);
    ShimSheet_free(&sheet);
    ShimGeometry_free(&g);
    RotCoilTrap_end(&trap);
    // Running out of memory ends with status 1, whether it was seen here or reported through the
    // trap; other trapped errors concern the sheet or geometry and end with 2.
    if (noMemory || strcmp(trap.message, "Out of memory") == 0) {
        fputs("rotcoil-benchgen: out of memory\n", stderr);
        return 1;
    }
    return trap.failed ? fail(trap.message, nullptr) : 0;
}

// Checks the magnet, writes it (when output is not null) and then its description (when
// one was made) on standard output; the exit status.
static int writeMagnet(const BenchMagnet *m, const char *output, TextBuffer *described)
{
    char scratch[256];
    if (const char *reason = BenchMagnet_check(m, scratch, sizeof scratch)) {
        // This compares addresses, not text. It separates lack of memory, status 1, from a magnet
        // that cannot be written, status 2.
        if (reason != BENCH_OUT_OF_MEMORY)
            return fail(reason, nullptr);
        fputs("rotcoil-benchgen: out of memory\n", stderr);
        return 1;
    }
    // Cleared so that an old error is not reported as the cause; if it is still 0 after a failure,
    // the message names no cause.
    errno = 0;
    if (output && !BenchMagnet_writeRaw(m, output)) {
        // The system's word for the cause, where it left one (no room, no memory, ...).
        const int cause = errno;
        fprintf(stderr, "rotcoil-benchgen: cannot write '%s'%s%s\n", output, cause ? ": " : "",
                cause ? OutputFile_reason(cause) : "");
        return 1;
    }
    errno = 0;
    // Standard output is buffered, so a full disk or closed pipe may show only at the flush. The
    // raw file is already written by then and stays, even though the status is 1.
    if (described && (!TextBuffer_write(described, stdout) || fflush(stdout) != 0)) {
        const int cause = errno;
        fprintf(stderr, "rotcoil-benchgen: cannot write the description%s%s\n",
                cause ? ": " : "", cause ? strerror(cause) : "");
        return 1;
    }
    return 0;
}

static int run(int argc, char **argv)
{
    CLI::App app(description, "rotcoil-benchgen");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil-benchgen " ROTCOIL_VERSION);
    BenchOptions o;
    addOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive here as exceptions too, with exit code 0. app.exit prints
        // the text or the error, and CLI11's own non-zero codes all become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (const int status = checkOptions(o))
        return status;
    // Sized after checkOptions, so every harmonic given in units has a place. The arrays must not
    // be resized later, because the steps below work through their data pointers.
    std::vector<double> normal(static_cast<size_t>(o.nharm)), skew(static_cast<size_t>(o.nharm));
    BenchMagnet m;
    buildMagnet(o, &m, normal.data(), skew.data());
    if (!o.shims.empty())
        if (const int status = addShims(o, &m, normal.data(), skew.data()))
            return status;
    // The description is made before anything is written, so that running out of memory
    // for it leaves no file behind.
    TextBuffer described;
    TextBuffer_init(&described);
    if (o.describe)
        BenchMagnet_describe(&m, &described);
    // Already the status for a description that ran out of memory; otherwise writeMagnet's result
    // replaces it.
    int status = 1;
    if (described.failed)
        fputs("rotcoil-benchgen: out of memory\n", stderr);
    else
        status = writeMagnet(&m, o.outputs.empty() ? nullptr : o.outputs[0].c_str(),
                             o.describe ? &described : nullptr);
    TextBuffer_free(&described);
    return status;
}

int main(int argc, char **argv)
{
    // The strings, lists and parser throw bad_alloc when memory runs out. run catches parse errors
    // only, so it ends here with the same message and status as the failures found by hand.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("rotcoil-benchgen: out of memory\n", stderr);
        return 1;
    }
}
