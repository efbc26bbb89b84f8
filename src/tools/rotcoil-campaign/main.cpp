// rotcoil-campaign: every measurement of a production series kept in one database file,
// re-measurements as runs of the same magnet, the current run of each, the series over the
// current runs, the trends and the reference magnet's control chart.
#include <array>
#include <cmath>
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
// Turns one command line into one operation on a campaign database, and the outcome into the exit
// status. main calls run, which parses the options into local holders and hands them to the
// function of the one subcommand chosen. The commands that report on runs load what they need into
// a Current, whose destructor releases it on every return. Library errors reach stderr through a
// global callback that run installs before parsing. Console lines are built whole in a Line; one
// that cannot be written throws std::bad_alloc, which main turns into a message and status 1.
static const std::terminate_handler previousTerminate = Program_endWithoutMemory(stderr);

#include <CLI/CLI.hpp>

#include "campaign/Campaign.h"
#include "campaign/CampaignStore.h"
#include "record/RotCoilData.h"
#include "series/Series.h"
#include "support/Parallel.h"
#include "support/TextBuffer.h"
#include "support/Version.h"
#include "tools/ProgramOptions.h"

// Reports outside the per-file traps are printed, and the program decides its exit status;
// it never waits for a key.
static void printAndCarryOn(const char *message)
{
    TextBuffer b;
    TextBuffer_init(&b);
    TextBuffer_puts(&b, "Error: ");
    TextBuffer_console(&b, message);
    TextBuffer_putc(&b, '\n');
    // The whole message is normally written from the buffer in one call. When that fails, for
    // instance because memory has run out, the plain fprintf needs no buffer and still gets the
    // message out, though without escaping control bytes.
    if (!TextBuffer_write(&b, stderr))
        fprintf(stderr, "Error: %s\n", message);
    TextBuffer_free(&b);
    fflush(stderr);
}

static const char description[] =
    "The campaign database of a production series: every rotating-coil run kept with its\n"
    "raw file, its results and how it was measured, in one SQLite file. A magnet measured\n"
    "again is a new run of the same magnet; its current run is its latest (by measured_at,\n"
    "then by run number), optionally within a stage. Harmonics are named b<n>/a<n>\n"
    "(normal/skew 2n-pole: b1 dipole, b2 quadrupole, b3 sextupole).";

static const char footer[] =
    "Exit status: 0 success; 1 a file could not be added, or the database or an output\n"
    "failed; 2 bad command line or tolerance file; 3 series: some magnet fails (as\n"
    "rotcoil-series), trend: the latest reference run is out of control.";

// A line for the console: names are shown with their control bytes escaped.
struct Line {
    TextBuffer b;
    Line() { TextBuffer_init(&b); }
    ~Line() { TextBuffer_free(&b); }
    // For the program's own literals and already formatted text, added as they are. Anything that
    // comes from a user, a file or the database goes through name instead.
    Line &text(const char *t)
    {
        TextBuffer_puts(&b, t);
        return *this;
    }
    Line &name(const char *t)
    {
        // A null pointer is shown as an empty string, so callers can pass optional text without
        // testing it.
        TextBuffer_console(&b, t ? t : "");
        return *this;
    }
    Line &number(long long v)
    {
        TextBuffer_int(&b, v);
        return *this;
    }
    Line &value(double v, int digits)
    {
        TextBuffer_general(&b, v, digits);
        return *this;
    }
    // Ends the line and writes it, so call it once, last. A failed write becomes std::bad_alloc,
    // which stops the command, and main reports it with status 1.
    void print(FILE *f = stdout)
    {
        TextBuffer_putc(&b, '\n');
        if (!TextBuffer_write(&b, f))
            throw std::bad_alloc();
    }
};

// A magnet's verdict as the series' console gives it: "pass", "fail (b3.max, centre)" or
// "error: <message>".
static void putVerdict(Line &line, const SeriesMagnet *m, int32_t nharm)
{
    if (m->status == SERIES_PASS)
        line.text("pass");
    else if (m->status == SERIES_FAIL) {
        line.text("fail (");
        // The list of failed checks goes straight into the line's own buffer, between the brackets
        // already opened and the one still to be closed.
        SeriesMagnet_failedText(m, nharm, ", ", &line.b);
        line.text(")");
    } else
        line.text("error: ").name(m->message ? m->message : "Out of memory");
}

// ===== Subcommands ===============================================================

struct InitArgs {
    double length = 1.0;
    std::array<double, 2> target = {0.0, 0.0};
    double radiusMm = 0.0;
    std::string tolerances, serial;
    double coefficient = 0.0, referenceC = CAMPAIGN_DEFAULT_REFERENCE_C;
    // The option objects tell a value that was given from a default: a coefficient of 0 typed by
    // the user counts as set, while the 0.0 above does not. They belong to the parser and must be
    // filled in before runInit reads them.
    CLI::Option *radiusOption = nullptr, *coefficientOption = nullptr;
};

// Returns 2 for a bad tolerance file or serial expression, 1 when the database cannot be created
// and 0 on success. Both inputs are checked first, so a refused command line creates no database.
static int runInit(const std::string &db, const InitArgs &a)
{
    // These settings only borrow their strings, from the arguments and from text. They are
    // therefore not given to CampaignSettings_free, unlike settings read from a store; only text
    // is released by hand.
    CampaignSettings s = {};
    s.lengthM = a.length;
    s.targetBx = a.target[0];
    s.targetBy = a.target[1];
    s.hasCoefficient = a.coefficientOption->count() > 0;
    s.coefficientPerK = a.coefficient;
    s.referenceC = a.referenceC;
    // The text stored is the one checked: the file is read once.
    char *text = nullptr;
    size_t length = 0;
    SeriesTolerances tol;
    SeriesTolerances_clear(&tol);
    if (!a.tolerances.empty()) {
        if (!SeriesTolerances_readKeep(&tol, a.tolerances.c_str(), &text, &length))
            return 2;
        s.tolerances = text;
        s.tolerancesName = const_cast<char *>(a.tolerances.c_str());
    }
    // A table radius other than the file's radius_mm converts its limits, as in the series.
    Series_tableRadius(&tol, a.radiusOption->count() > 0, a.radiusMm, &s.radiusMm);
    // The parsed tolerances were needed only to check the file and settle the radius. The raw text
    // is a separate allocation and stays alive for the store.
    SeriesTolerances_free(&tol);
    char why[512];
    if (!a.serial.empty() && !Campaign_checkSerial(a.serial.c_str(), why, sizeof why)) {
        fprintf(stderr, "Error: --serial '%s': %s\n", a.serial.c_str(), why);
        free(text);
        return 2;
    }
    s.serialRegex = a.serial.empty() ? nullptr : const_cast<char *>(a.serial.c_str());
    // text must outlive this call, since s.tolerances points to it, so the result is kept and the
    // text freed before it is tested.
    const int created = CampaignStore_create(db.c_str(), &s);
    free(text);
    if (!created)
        return 1;
    Line().text("Campaign database '").name(db.c_str()).text("' created").print();
    return 0;
}

struct AddArgs {
    std::vector<std::string> files;
    std::string stage = CAMPAIGN_DEFAULT_STAGE, operatorName, bench, comment, measuredAt;
    double temperature = 0.0;
    bool reference = false, verbose = false;
    int jobs = 1;
    // These separate an option left out from one given as an empty string: --comment "" passes an
    // empty comment on, while no --comment passes null. --measured-at has no such pointer, so an
    // empty value there counts as not given.
    CLI::Option *temperatureOption = nullptr, *operatorOption = nullptr,
                *benchOption = nullptr, *commentOption = nullptr;
};

// Called by Campaign_add with the outcome of a file. Which arguments are read depends on it: run
// for an added file, heldId for one already held, message for anything else. The first argument is
// the context pointer, null here.
static void told(void *, const char *path, int32_t outcome, const CampaignRun *run,
                 int64_t heldId, const char *message)
{
    Line line;
    if (outcome == CAMPAIGN_ADDED)
        line.name(run->magnet).text(": run ").number(run->id).text(" (").name(run->stage).text(")");
    else if (outcome == CAMPAIGN_HELD)
        line.name(path).text(": already run ").number(heldId);
    else
        line.name(path).text(": error: ").name(message);
    line.print();
    // Flushed after each line, so that progress shows during a long batch even when the output is
    // a pipe or a file.
    fflush(stdout);
}

static int runAdd(const std::string &db, const AddArgs &a)
{
    char utc[CAMPAIGN_TIME_ROOM];
    // The time is checked before the database is opened. utc is filled only here, so it is passed
    // on below only when a time was given; otherwise the pointer is null and the buffer is not
    // read.
    if (!a.measuredAt.empty() && !Campaign_parseTime(a.measuredAt.c_str(), utc)) {
        fprintf(stderr, "Error: --measured-at '%s' is not an ISO-8601 time "
                        "(YYYY-MM-DDTHH:MM:SS, with Z or +HH:MM for a zone)\n",
                a.measuredAt.c_str());
        return 2;
    }
    CampaignStore *store = CampaignStore_open(db.c_str(), 1);
    if (!store)
        return 1;
    CampaignSettings s;
    if (!CampaignStore_settings(store, &s)) {
        CampaignStore_close(store);
        return 1;
    }
    CampaignAddOptions opt = {};
    // The options hold pointers into a and utc, not copies. Both stay in place until Campaign_add
    // has returned.
    opt.stage = a.stage.c_str();
    opt.operatorName = a.operatorOption->count() ? a.operatorName.c_str() : nullptr;
    opt.bench = a.benchOption->count() ? a.bench.c_str() : nullptr;
    opt.comment = a.commentOption->count() ? a.comment.c_str() : nullptr;
    opt.measuredAt = a.measuredAt.empty() ? nullptr : utc;
    opt.hasTemperature = a.temperatureOption->count() > 0;
    opt.temperatureC = a.temperature;
    opt.reference = a.reference;
    opt.jobs = Parallel_workers(a.jobs);
    opt.verbose = a.verbose;
    std::vector<const char *> paths;
    // The pointers refer to the strings inside a.files, which must not be changed or resized while
    // paths is in use.
    for (const std::string &file : a.files)
        paths.push_back(file.c_str());
    const int32_t failed = Campaign_add(store, &s, paths.data(),
                                        static_cast<int32_t>(paths.size()), &opt, told, nullptr);
    CampaignSettings_free(&s);
    CampaignStore_close(store);
    return failed == 0 ? 0 : 1;
}

// The store, its settings and tolerances, and the current runs with their series.
struct Current {
    CampaignStore *store = nullptr;
    CampaignSettings s = {};
    SeriesTolerances tol = {};
    CampaignRuns runs = {};
    Series series = {};
    ~Current()
    {
        Series_free(&series);
        CampaignRuns_free(&runs);
        SeriesTolerances_free(&tol);
        CampaignSettings_free(&s);
        CampaignStore_close(store);
    }
};

// Opens db with its settings and tolerances; false after reporting.
static bool openCampaign(const std::string &db, Current *c)
{
    // Cleared before anything can fail, because the destructor frees the tolerances even when the
    // store does not open.
    SeriesTolerances_clear(&c->tol);
    c->store = CampaignStore_open(db.c_str(), 0);
    // The order matters: the settings come out of the store, and the tolerances are made from the
    // settings. The first failure stops the chain, and c's destructor releases what was already
    // loaded.
    return c->store && CampaignStore_settings(c->store, &c->s) &&
           Campaign_tolerances(&c->s, &c->tol);
}

// The current runs, without the reference magnet's for the production series alone.
static bool readCurrent(const std::string &db, const std::string &stage, Current *c,
                        bool production)
{
    if (!openCampaign(db, c) ||
        !CampaignStore_currentRuns(c->store, stage.empty() ? nullptr : stage.c_str(), &c->runs))
        return false;
    // The reference magnet must go before the series is computed: its results would otherwise
    // enter the means and spreads, and runs and magnets would no longer match index by index.
    if (production)
        CampaignRuns_dropReference(&c->runs);
    return Campaign_series(&c->runs, &c->s, &c->tol, &c->series);
}

// The status is 0 once the runs are read, whatever the verdicts; failing magnets change the exit
// status only in runSeries. An empty campaign prints "0 magnets".
static int runList(const std::string &db, const std::string &stage)
{
    Current c;
    if (!readCurrent(db, stage, &c, false))
        return 1;
    for (int32_t i = 0; i < c.runs.count; i++) {
        const CampaignRun *run = &c.runs.runs[i];
        Line line;
        line.name(run->magnet).text(": ").number(run->magnetRuns)
            .text(run->magnetRuns == 1 ? " run, current run " : " runs, current run ")
            .number(run->id).text(" (").name(run->stage).text("), ");
        // Magnet i of the series is the analysis of run i, so one index serves both arrays.
        // Sorting or filtering either of them alone would attach verdicts to the wrong magnets.
        putVerdict(line, &c.series.magnets[i], c.series.nharm);
        if (run->reference)
            line.text(", reference");
        line.print();
    }
    Line().number(c.runs.count).text(c.runs.count == 1 ? " magnet" : " magnets").print();
    return 0;
}

static int runHistory(const std::string &db, const std::string &magnet)
{
    Current c;
    if (!openCampaign(db, &c) || !CampaignStore_history(c.store, magnet.c_str(), &c.runs) ||
        !Campaign_series(&c.runs, &c.s, &c.tol, &c.series))
        return 1;
    // A magnet name the database does not know gives an empty history rather than a failed read,
    // so it is reported here, on stderr.
    if (c.runs.count == 0) {
        Line().text("Error: the campaign has no magnet '").name(magnet.c_str()).text("'")
            .print(stderr);
        return 1;
    }
    for (int32_t i = 0; i < c.runs.count; i++) {
        const CampaignRun *r = &c.runs.runs[i];
        const SeriesMagnet *m = &c.series.magnets[i];
        Line line;
        line.text("run ").number(r->id).text(" ").text(r->measuredAt).text(" (").name(r->stage)
            .text(") ").name(r->fileName).text(": main ").value(m->main, 10)
            .text(", offset ").value(SeriesMagnet_offsetUm(m, 0), 4).text(" ")
            .value(SeriesMagnet_offsetUm(m, 1), 4).text(" um, roll ")
            .value(SeriesMagnet_rollMrad(m), 4).text(" mrad");
        if (r->hasTemperature)
            line.text(", ").value(r->temperatureC, 6).text(" C");
        if (r->reference)
            line.text(", reference");
        line.text(", ");
        putVerdict(line, m, c.series.nharm);
        // The last run is marked as current. This holds only while the history is ordered as the
        // current run is chosen: by measuring time, then by run number.
        if (i + 1 == c.runs.count)
            line.text(", current");
        line.print();
    }
    return 0;
}

static int runSeries(const std::string &db, const std::string &stage, const std::string &out)
{
    Current c;
    if (!readCurrent(db, stage, &c, true))
        return 1;
    const Series *s = &c.series;
    TextBuffer verdict;
    TextBuffer_init(&verdict);
    Series_formatVerdict(s, &verdict);
    // The flag is read before the buffer is freed. It tells a verdict that could not be built,
    // which ends the command before any file is written, from a console that takes no output,
    // which is ignored.
    const bool formatted = !verdict.failed;
    static_cast<void>(TextBuffer_write(&verdict, stdout));
    TextBuffer_free(&verdict);
    fflush(stdout);
    if (!formatted)
        throw std::bad_alloc();
    // The files are written first, as the argument; their success and the series' verdict together
    // then give the exit status.
    return Series_exitStatus(s, Series_write(s, &c.tol, out.c_str()));
}

static int runTrend(const std::string &db, const std::string &out)
{
    Current c;
    CampaignControl control = {};
    if (!openCampaign(db, &c) || !CampaignStore_allRuns(c.store, 1, &c.runs) ||
        !Campaign_control(&c.runs, &c.s, &control))
        return 1;
    // The result is kept rather than returned at once, so the control verdicts still reach the
    // console when the page could not be written.
    const bool written = Campaign_writeTrend(&c.runs, &c.s, &c.tol, &control, out.c_str());
    for (int32_t i = 0; i < control.count; i++) {
        const CampaignControlChart *chart = &control.charts[i];
        for (int32_t k = 0; k < chart->count; k++)
            if (chart->out[k])
                Line().name(chart->magnet).text(": run ").number(c.runs.runs[chart->runs[k]].id)
                    .text(" out of control").print();
        // Takes the chart's last entry as its latest run, so a chart must hold at least one run.
        const CampaignRun *latest = &c.runs.runs[chart->runs[chart->count - 1]];
        Line line;
        line.name(chart->magnet).text(": latest run ").number(latest->id);
        // Missing limits are tested first, since without them a run can be called neither in nor
        // out of control.
        line.text(!chart->limited ? " (no limits before 10 runs)"
                  : chart->out[chart->count - 1] ? " out of control" : " in control");
        line.print();
    }
    // A page that was not written gives 1 even if the latest run is out of control; 3 is returned
    // only when the output is complete.
    const int status = !written ? 1 : control.latestOut ? 3 : 0;
    CampaignControl_free(&control);
    return status;
}

static int runExport(const std::string &db, const std::string &out)
{
    Current c;
    if (!openCampaign(db, &c) || !CampaignStore_allRuns(c.store, 1, &c.runs))
        return 1;
    // An empty output name becomes null, which selects standard output; runRaw does the same.
    return Campaign_export(&c.runs, &c.s, out.empty() ? nullptr : out.c_str()) ? 0 : 1;
}

static int runRaw(const std::string &db, long long id, const std::string &out)
{
    CampaignStore *store = CampaignStore_open(db.c_str(), 0);
    // Starts as null so that the free below is valid even when the store did not open or the run
    // was not found.
    unsigned char *data = nullptr;
    size_t size = 0;
    const bool good = store && CampaignStore_raw(store, id, &data, &size) &&
                      Campaign_writeBytes(data, size, out.empty() ? nullptr : out.c_str());
    free(data);
    CampaignStore_close(store);
    return good ? 0 : 1;
}

// ===== The command line ==========================================================

static int run(int argc, char **argv)
{
    CLI::App app(description, "rotcoil-campaign");
    app.footer(footer);
    app.set_version_flag("--version", "rotcoil-campaign " ROTCOIL_VERSION);
    // Exactly one subcommand must be given. That is why several of them can share db, stage, out
    // and magnet: only the chosen one fills them.
    app.require_subcommand(1);
    std::string db;

    CLI::App *init = app.add_subcommand("init", "Create a campaign database and its settings");
    InitArgs ia;
    init->add_option("DB", db, "The campaign database to create")->required();
    // The finite check is joined to the range because comparisons alone need not reject nan.
    // capture_default_str records the current value for the help text, so defaults must be set
    // before it is called.
    init->add_option("-l,--length", ia.length, "Nominal magnet length, m")
        ->check(ProgramOptions_finite() & CLI::PositiveNumber)->capture_default_str();
    init->add_option("-t,--target", ia.target, "Target dipole field Bx By, T (centre where the "
                                               "dipole equals it)")
        ->check(ProgramOptions_finite())->capture_default_str();
    ia.radiusOption = init->add_option("--radius-mm", ia.radiusMm,
                                       "Radius of the tables, mm (default: the tolerance "
                                       "file's radius_mm, else 10)")
                          ->check(ProgramOptions_finite() & CLI::Range(SERIES_MIN_RADIUS_MM, SERIES_MAX_RADIUS_MM));
    init->add_option("--tolerances", ia.tolerances, "Tolerance file (TOML), stored as text");
    init->add_option("--serial", ia.serial,
                     "Extended regular expression on the file name whose first group (or "
                     "whole match) is the magnet (default: rotcoil-series' name)");
    ia.coefficientOption =
        init->add_option("--temperature-coefficient", ia.coefficient,
                         "Relative change of the main field per kelvin (NdFeB: about -1e-3); "
                         "the series normalises the main field to the reference temperature")
            ->check(ProgramOptions_finite() & CLI::Range(-0.1, 0.1));
    init->add_option("--reference-temperature", ia.referenceC, "Reference temperature, C")
        ->check(ProgramOptions_finite() & CLI::Range(-273.15, 1000.0))->capture_default_str();

    CLI::App *add = app.add_subcommand("add", "Analyse raw files and add each as a run");
    AddArgs aa;
    add->add_option("DB", db, "The campaign database")->required();
    add->add_option("FILE", aa.files, "Raw coil files")->required();
    add->add_option("--stage", aa.stage, "Stage of the runs")->capture_default_str();
    aa.operatorOption = add->add_option("--operator", aa.operatorName, "Who measured");
    aa.benchOption = add->add_option("--bench", aa.bench, "The bench measured on");
    aa.temperatureOption = add->add_option("--temperature", aa.temperature,
                                           "Magnet temperature, C")
                               ->check(ProgramOptions_finite() & CLI::Range(-273.15, 1000.0));
    add->add_option("--measured-at", aa.measuredAt,
                    "When, ISO-8601 (default: each file's modification time)");
    aa.commentOption = add->add_option("--comment", aa.comment, "A comment on the runs");
    add->add_flag("--reference", aa.reference, "Runs of the reference magnet");
    add->add_option("-j,--jobs", aa.jobs, "Files analysed in parallel (0: one per core); the "
                                          "runs do not depend on it")
        ->check(CLI::Range(0, 1024))->capture_default_str();
    add->add_flag("-v,--verbose", aa.verbose, "Print the loader's console lines");

    std::string stage, out, magnet;
    long long runId = 0;
    CLI::App *list = app.add_subcommand("list", "One line per magnet: runs, current run, "
                                                "its stage and verdict");
    list->add_option("DB", db, "The campaign database")->required();
    list->add_option("--stage", stage, "The current run within this stage");
    CLI::App *history = app.add_subcommand("history", "Every run of one magnet");
    history->add_option("DB", db, "The campaign database")->required();
    history->add_option("MAGNET", magnet, "The magnet")->required();
    CLI::App *series = app.add_subcommand("series", "rotcoil-series' files over the current "
                                                    "runs");
    series->add_option("DB", db, "The campaign database")->required();
    series->add_option("-o,--output", out, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    series->add_option("--stage", stage, "The current runs within this stage");
    CLI::App *trend = app.add_subcommand("trend", "trend.html: trends and the reference "
                                                  "magnet's control chart");
    trend->add_option("DB", db, "The campaign database")->required();
    trend->add_option("-o,--output", out, "Output folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    CLI::App *exportRuns = app.add_subcommand("export", "Every run as CSV");
    exportRuns->add_option("DB", db, "The campaign database")->required();
    exportRuns->add_option("-o,--output", out, "Output file (default: standard output)");
    CLI::App *raw = app.add_subcommand("raw", "A run's raw file, byte for byte");
    raw->add_option("DB", db, "The campaign database")->required();
    raw->add_option("RUN", runId, "The run")->required()->check(CLI::PositiveNumber);
    raw->add_option("-o,--output", out, "Output file (default: standard output)");

    // Installed before any command runs, so that library errors are printed and control returns
    // here instead of going to another handler.
    RotCoilData_onError = printAndCarryOn;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version also arrive as exceptions, with exit code 0. Every real parsing
        // error is reduced to 2, the status the footer documents, whatever code the parser gives
        // it.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // A subcommand converts to true when it was on the command line. Since one is required, raw is
    // the only one left after these tests; a new subcommand needs its own test above that last
    // call.
    if (*init)
        return runInit(db, ia);
    if (*add)
        return runAdd(db, aa);
    if (*list)
        return runList(db, stage);
    if (*history)
        return runHistory(db, magnet);
    if (*series)
        return runSeries(db, stage, out);
    if (*trend)
        return runTrend(db, out);
    if (*exportRuns)
        return runExport(db, out);
    return runRaw(db, runId, out);
}

int main(int argc, char **argv)
{
    // The parser, the lists of inputs and the console's lines allocate as C++ does; the
    // libraries report their own "Out of memory".
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        printAndCarryOn("Out of memory");
        return 1;
    }
}
