// The campaign database: every measurement of a production series kept, with its raw file,
// so that re-measurements are runs of the same magnet, the current run of each magnet is
// known, and the bench's drift shows against a reference magnet.
//
// A run is one raw file analysed as rotcoil analyses it (analysis/MagnetAnalysis.h) and stored
// with the numbers as rotcoil-series takes them from rotcoil's files (units to 16 digits,
// DX, DY and the angle to 9), so that a series over stored runs equals rotcoil-series over
// the same raw files. The runs sit behind the store of campaign/CampaignStore.h.
//
// The current run of a magnet is its latest by measured_at, then by id, optionally among
// the runs of one stage. Times are kept as UTC text "YYYY-MM-DDTHH:MM:SSZ", which sorts as
// the time does.
//
// Failures are reported through the record library's hook (RotCoilData_report); the
// analysis of each file runs under its own RotCoilTrap, so a bad file is that file's
// outcome and never reaches the hook.
//
// Ownership: CampaignSettings, CampaignRun and CampaignRuns live in the caller's storage;
// their texts and arrays are malloc blocks that CampaignSettings_free, CampaignRun_free and
// CampaignRuns_free release (each safe on a zeroed or released record).
#ifndef ROTCOIL_CAMPAIGN_CAMPAIGN_H
#define ROTCOIL_CAMPAIGN_CAMPAIGN_H

#include <cstddef>
#include <cstdint>

#include "series/Series.h"

struct CampaignStore;

/// Room of a time text "YYYY-MM-DDTHH:MM:SSZ" with its NUL.
constexpr size_t CAMPAIGN_TIME_ROOM = 24;
/// Room of a SHA-256 in hexadecimal with its NUL.
constexpr size_t CAMPAIGN_SHA256_ROOM = 65;
/// The stage of a run when none is given.
constexpr const char *CAMPAIGN_DEFAULT_STAGE = "as-built";
/// The temperature the main field is normalised to when none is given, degrees C.
constexpr double CAMPAIGN_DEFAULT_REFERENCE_C = 20.0;
/// Runs of a reference magnet that set its control limits.
constexpr int32_t CAMPAIGN_CONTROL_RUNS = 10;

/// What a campaign is analysed with, set once by init.
struct CampaignSettings {
    double lengthM;               // nominal magnet length, m
    double targetBx, targetBy;    // dipole field to centre on, T
    double radiusMm;              // table radius, mm
    char *tolerances;             // the tolerance file's text, or null
    char *tolerancesName;         // the file's name as given to init, or null
    char *serialRegex;            // extended regular expression for the magnet name, or null
    int32_t hasCoefficient;       // 1: the main field is normalised to the reference temperature
    double coefficientPerK;       // alpha: relative change of the main field per kelvin
    double referenceC;            // T_ref, degrees C
};

/// One stored run.
struct CampaignRun {
    int64_t id;
    char *magnet;
    char *fileName;               // the file as named to add
    char sha256[CAMPAIGN_SHA256_ROOM];
    int64_t rawSize;              // bytes of the raw file
    char *stage;
    char *operatorName;           // null when not given (as bench and comment)
    char *bench;
    char *comment;
    int32_t hasTemperature;
    double temperatureC;
    char measuredAt[CAMPAIGN_TIME_ROOM];
    int32_t reference;            // 1: a run of the reference magnet
    int32_t records;
    int32_t nharm;
    int32_t mainIndex;            // record index of the main harmonic (1: b2)
    double coilRadiusMm;          // the measured reference radius
    double main;                  // integrated main harmonic, as measured
    double shift[2];              // centring displacement DX, DY, m
    double angle;                 // alignment angle, rad
    double *units;                // 4 * nharm: b1..bN, a1..aN at the table radius, then
                                  // the same at the coil radius (malloc)
    int32_t magnetRuns;           // runs of the magnet (filled by the current-run query)
};

/// Runs in the order a query gives them.
struct CampaignRuns {
    CampaignRun *runs;            // malloc block
    int32_t count;
};

void CampaignSettings_free(CampaignSettings *s);
void CampaignRun_free(CampaignRun *run);
void CampaignRuns_free(CampaignRuns *list);
/// Releases the runs of the reference magnet from list, keeping the others in order.
void CampaignRuns_dropReference(CampaignRuns *list);

// --- Runs ---

/// The main field of run normalised to the reference temperature, main / (1 + alpha (T -
/// T_ref)); the measured one without a coefficient or without a temperature.
double CampaignRun_normalisedMain(const CampaignRun *run, const CampaignSettings *s);
/// Whether the main field of run should have been normalised and could not be: a
/// coefficient is set and the run has no temperature.
bool CampaignRun_lacksTemperature(const CampaignRun *run, const CampaignSettings *s);

/// Sorts n indices into runs so that each magnet's runs stand together, by name, each
/// magnet's in time order (measured_at, then id).
void Campaign_sortByMagnet(const CampaignRuns *runs, int32_t *order, int32_t n);

// --- Time ---

/// Reads ISO-8601 "YYYY-MM-DD[(T| )HH:MM[:SS[.fff]]][Z|+HH:MM|-HH:MM|+HHMM]" (no zone:
/// local time; fractions of a second are dropped) into UTC text. Returns 1; or 0 when
/// text is not such a time.
int Campaign_parseTime(const char *text, char *utc);
/// Seconds since 1970 of a UTC text that Campaign_parseTime wrote.
double Campaign_timeSeconds(const char *utc);
/// The UTC text of a time in seconds since 1970.
void Campaign_formatTime(long long seconds, char *utc);

// --- Checks ---

/// SHA-256 of n bytes in lowercase hexadecimal. Returns 1; or 0 when it cannot be had.
int Campaign_sha256(const void *data, size_t n, char *hex);

// --- Adding raw files ---

/// How the runs of one add are described.
struct CampaignAddOptions {
    const char *stage;        // CAMPAIGN_DEFAULT_STAGE when null
    const char *operatorName; // null when not given (as bench and comment)
    const char *bench;
    const char *comment;
    const char *measuredAt;   // UTC text (Campaign_parseTime), or null: each file's
                              // modification time
    int32_t hasTemperature;
    double temperatureC;
    int32_t reference;        // 1: runs of the reference magnet
    int32_t jobs;             // files read and analysed at once, at least 1
    int32_t verbose;          // 1: the loaders' console lines are printed
};

/// What came of one file.
enum CampaignOutcome { CAMPAIGN_ADDED, CAMPAIGN_HELD, CAMPAIGN_FAILED };

/// Told of each file in the order given: the run added (ADDED), the run that holds the
/// same file (HELD: only its id is set), or why the file failed (FAILED: run null).
typedef void (*CampaignAddTold)(void *context, const char *path, int32_t outcome,
                                const CampaignRun *run, int64_t heldId, const char *message);

/// Analyses every raw file as rotcoil does (each under its own trap, opt->jobs at once) and
/// adds each as one run in a transaction of its own; a file already held (same SHA-256)
/// adds nothing. A file that fails is told and the others still go in. Returns the count
/// of files that failed; -1 after reporting that memory ran out before any was told.
int32_t Campaign_add(CampaignStore *store, const CampaignSettings *s,
                     const char *const *paths, int32_t count, const CampaignAddOptions *opt,
                     CampaignAddTold told, void *context);

/// Whether text is an extended regular expression that Campaign_add can name magnets with.
/// Returns 1; or 0 with why holding the reason.
int Campaign_checkSerial(const char *text, char *why, size_t room);

// --- The series over stored runs ---

/// The campaign's tolerances into tol: its stored file's text, or no checks at all. Returns
/// 1; or 0 after reporting.
int Campaign_tolerances(const CampaignSettings *s, SeriesTolerances *tol);

/// A series with one magnet per run, in the runs' order (paths are the runs' file names:
/// runs must outlive it), the main field normalised to the reference temperature and a
/// run without a temperature remarked on when a coefficient is set; judged against tol.
/// Returns 1; or 0 after reporting, with out released.
int Campaign_series(const CampaignRuns *runs, const CampaignSettings *s,
                    const SeriesTolerances *tol, Series *out);

// --- The reference magnet's control chart ---

/// The reference runs of one magnet in time order; the first CAMPAIGN_CONTROL_RUNS set the
/// mean and the +-3 sigma limits of the normalised main field, later runs outside are out
/// of control.
struct CampaignControlChart {
    const char *magnet;  // the runs' text
    int32_t count;
    int32_t *runs;       // indices into the runs given, by measured_at then id (malloc)
    int32_t *out;        // 1 for a run out of control (malloc, count values)
    int32_t limited;     // 1 once there are enough runs for limits
    double mean, sigma, lower, upper;
};

struct CampaignControl {
    CampaignControlChart *charts; // one per reference magnet, by name (malloc)
    int32_t count;
    int32_t latestOut;            // 1 when the latest run of some reference magnet is out
};

/// The control charts of runs (the order of runs does not matter). Returns 1; or 0 after
/// reporting "Out of memory", with c released.
int Campaign_control(const CampaignRuns *runs, const CampaignSettings *s, CampaignControl *c);
void CampaignControl_free(CampaignControl *c);

// --- Files ---

/// Writes trend.html into folder (the current directory when null or ""): the main field,
/// the harmonics named in tol and the centre offset against time and against magnet,
/// re-measurements joined, and the control charts of c. Returns 1; or 0 after reporting,
/// with an earlier file as it was.
int Campaign_writeTrend(const CampaignRuns *runs, const CampaignSettings *s,
                        const SeriesTolerances *tol, const CampaignControl *c,
                        const char *folder);

/// Writes every run as CSV to path (standard output when null). Returns 1; or 0 after
/// reporting, with an earlier file as it was.
int Campaign_export(const CampaignRuns *runs, const CampaignSettings *s, const char *path);

/// Writes size bytes to path (standard output when null) as they are. Returns 1; or 0
/// after reporting, with an earlier file as it was.
int Campaign_writeBytes(const unsigned char *data, size_t size, const char *path);

#endif
