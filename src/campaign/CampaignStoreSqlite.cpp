// The campaign store on one SQLite file, through SQLite's C API.
//
// The schema is the list of steps below, applied in order: a new database runs all of
// them, an older one the steps past its PRAGMA user_version, in one transaction. The SQL
// is kept to what other SQL databases take as well (DOUBLE PRECISION, TEXT, no SQLite
// functions); what is SQLite's own (pragmas, the file checks, BLOB, the row id) stays in
// this file.
#include "campaign/CampaignStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "record/RotCoilData.h"
#include "support/Text.h"

// "RCMC": marks the file as a campaign database for any tool that reads the header.
static const int32_t CAMPAIGN_APPLICATION_ID = 0x52434d43;
// How long a writer waits for another's transaction, ms.
static const int BUSY_TIMEOUT_MS = 60000;

// ===== The schema ================================================================

// Step k brings a database from version k - 1 to k.
static const char *const schemaSteps[CAMPAIGN_SCHEMA_VERSION] = {
    // 1: the campaign's settings, its runs, their harmonics and their raw files.
    "CREATE TABLE campaign ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " length_m DOUBLE PRECISION NOT NULL,"
    " target_bx_t DOUBLE PRECISION NOT NULL,"
    " target_by_t DOUBLE PRECISION NOT NULL,"
    " radius_mm DOUBLE PRECISION NOT NULL,"
    " tolerances TEXT,"
    " tolerances_file TEXT,"
    " serial_regex TEXT,"
    " temperature_coefficient_per_k DOUBLE PRECISION,"
    " reference_temperature_c DOUBLE PRECISION NOT NULL);"
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " magnet TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " sha256 TEXT NOT NULL UNIQUE,"
    " raw_size INTEGER NOT NULL,"
    " stage TEXT NOT NULL,"
    " operator TEXT,"
    " bench TEXT,"
    " comment TEXT,"
    " temperature_c DOUBLE PRECISION,"
    " measured_at TEXT NOT NULL,"
    " reference INTEGER NOT NULL,"
    " records INTEGER NOT NULL,"
    " harmonics INTEGER NOT NULL,"
    " main_harmonic INTEGER NOT NULL,"
    " coil_radius_mm DOUBLE PRECISION NOT NULL,"
    " main DOUBLE PRECISION NOT NULL,"
    " dx_m DOUBLE PRECISION NOT NULL,"
    " dy_m DOUBLE PRECISION NOT NULL,"
    " angle_rad DOUBLE PRECISION NOT NULL,"
    " offset_x_um DOUBLE PRECISION NOT NULL,"
    " offset_y_um DOUBLE PRECISION NOT NULL,"
    " roll_mrad DOUBLE PRECISION NOT NULL);"
    "CREATE TABLE harmonics ("
    " run_id INTEGER NOT NULL REFERENCES runs (id),"
    " n INTEGER NOT NULL,"
    " b DOUBLE PRECISION NOT NULL,"
    " a DOUBLE PRECISION NOT NULL,"
    " b_coil DOUBLE PRECISION NOT NULL,"
    " a_coil DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (run_id, n));"
    "CREATE TABLE raw_files ("
    " run_id INTEGER PRIMARY KEY REFERENCES runs (id),"
    " compression TEXT NOT NULL,"
    " data BLOB NOT NULL);",
    // 2: the current run of each magnet and its history without reading every run.
    "CREATE INDEX runs_by_magnet ON runs (magnet, measured_at, id);",
};

static const char *const schemaTables[] = {"campaign", "runs", "harmonics", "raw_files"};

// ===== The connection ============================================================

struct CampaignStore {
    sqlite3 *db;
    char *path;
    int32_t version;
    sqlite3_stmt *findHash, *insertRun, *insertHarmonic, *insertRaw, *harmonics;
};

const char *CampaignStore_path(const CampaignStore *store)
{
    return store->path;
}

int32_t CampaignStore_version(CampaignStore *store)
{
    return store->version;
}

static int fail(const char *path, const char *what)
{
    RotCoilData_report("Campaign database '%s': %s", path, what);
    return 0;
}

static int failDb(const CampaignStore *store, const char *doing)
{
    const int code = sqlite3_errcode(store->db);
    const char *what = code == SQLITE_NOMEM ? "Out of memory" : sqlite3_errmsg(store->db);
    char text[TEXT_MESSAGE_ROOM];
    snprintf(text, sizeof text, "%s: %s", doing, what);
    return fail(store->path, text);
}

static bool exec(CampaignStore *store, const char *sql)
{
    return sqlite3_exec(store->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Prepares sql into *stmt once; the statement is kept for the connection's life.
static bool prepared(CampaignStore *store, sqlite3_stmt **stmt, const char *sql)
{
    if (*stmt) {
        sqlite3_reset(*stmt);
        sqlite3_clear_bindings(*stmt);
        return true;
    }
    return sqlite3_prepare_v2(store->db, sql, -1, stmt, nullptr) == SQLITE_OK;
}

void CampaignStore_close(CampaignStore *store)
{
    if (!store)
        return;
    for (sqlite3_stmt *stmt : {store->findHash, store->insertRun, store->insertHarmonic,
                               store->insertRaw, store->harmonics})
        sqlite3_finalize(stmt);
    sqlite3_close(store->db);
    free(store->path);
    free(store);
}

// One integer a pragma or query without parameters gives; false when it fails.
static bool queryInt(CampaignStore *store, const char *sql, long long *value)
{
    sqlite3_stmt *stmt = nullptr;
    bool good = sqlite3_prepare_v2(store->db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW;
    if (good)
        *value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return good;
}

// ===== Checks before SQLite touches the file =====================================

static uint32_t bigEndian(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

// The file's own header: an SQLite database that is not shorter than its header says (a
// cut file is damaged). While its write-ahead log holds pages, a checkpoint that was cut
// short may have left the file longer or its header behind, and the log mends both: the
// size is checked only without one. Reads only.
static bool checkHeader(const char *path, char *why, size_t room)
{
    FILE *f = fopen(path, "rb");
    unsigned char header[100];
    struct stat info;
    const bool read = f && fstat(fileno(f), &info) == 0 && fread(header, 1, 100, f) == 100;
    if (f)
        fclose(f);
    if (!f) {
        snprintf(why, room, "cannot be opened (%s)", strerror(errno));
        return false;
    }
    if (!read || memcmp(header, "SQLite format 3", 16) != 0) {
        snprintf(why, room, "is not a campaign database");
        return false;
    }
    char *wal = nullptr;
    size_t walRoom = 0;
    struct stat walInfo;
    const bool logged = !Text_formatInto(&wal, &walRoom, "%s-wal", path) ||
                        (stat(wal, &walInfo) == 0 && walInfo.st_size > 0);
    free(wal);
    const uint32_t pageSize = bigEndian(header + 16, 2) == 1 ? 65536 : bigEndian(header + 16, 2);
    const uint32_t pages = bigEndian(header + 28, 4);
    const bool sizeValid = bigEndian(header + 24, 4) == bigEndian(header + 92, 4) && pages > 0;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 ||
        (!logged && sizeValid &&
         static_cast<long long>(info.st_size) < static_cast<long long>(pages) * pageSize)) {
        snprintf(why, room, "is damaged (it is shorter than its header says)");
        return false;
    }
    return true;
}

// ===== Opening and upgrading =====================================================

static bool applySteps(CampaignStore *store, int32_t from)
{
    for (int32_t v = from; v < CAMPAIGN_SCHEMA_VERSION; v++)
        if (!exec(store, schemaSteps[v]))
            return false;
    char pragma[64];
    snprintf(pragma, sizeof pragma, "PRAGMA user_version = %d", CAMPAIGN_SCHEMA_VERSION);
    return exec(store, pragma);
}

// Upgrades an older schema in one transaction; another process may have done it first.
static int upgrade(CampaignStore *store)
{
    if (!exec(store, "BEGIN IMMEDIATE"))
        return failDb(store, "Cannot upgrade its schema");
    long long version = 0;
    bool good = queryInt(store, "PRAGMA user_version", &version);
    if (good && version < CAMPAIGN_SCHEMA_VERSION)
        good = applySteps(store, static_cast<int32_t>(version));
    if (good && exec(store, "COMMIT")) {
        store->version = CAMPAIGN_SCHEMA_VERSION;
        return 1;
    }
    failDb(store, "Cannot upgrade its schema");
    exec(store, "ROLLBACK");
    return 0;
}

// 1 when every table of the schema is there, 0 when one is missing, -1 when the schema
// cannot be read.
static int hasTables(CampaignStore *store)
{
    for (const char *table : schemaTables) {
        sqlite3_stmt *stmt = nullptr;
        int stepped = SQLITE_ERROR;
        if (sqlite3_prepare_v2(store->db,
                               "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                               -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC) == SQLITE_OK)
            stepped = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (stepped != SQLITE_ROW)
            return stepped == SQLITE_DONE ? 0 : -1;
    }
    return 1;
}

// Why a connection that failed could not go on, in the user's terms.
static int refuse(CampaignStore *store, const char *doing)
{
    const int code = sqlite3_errcode(store->db);
    if (code == SQLITE_NOTADB)
        return fail(store->path, "is not a campaign database");
    if (code == SQLITE_CORRUPT)
        return fail(store->path, "is damaged");
    if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN) {
        // WAL keeps two files beside the database: its folder must be writable too.
        char *folder = nullptr;
        if (Text_duplicate(&folder, store->path) >= 0) {
            char *slash = strrchr(folder, '/');
            const char *dir = slash ? (slash == folder ? "/" : (*slash = 0, folder)) : ".";
            const bool writable = access(dir, W_OK) == 0;
            free(folder);
            if (!writable)
                return fail(store->path, "its folder is read-only (SQLite keeps its journal "
                                         "files beside the database)");
        }
    }
    return failDb(store, doing);
}

static CampaignStore *openStore(const char *path, int flags)
{
    CampaignStore *store = static_cast<CampaignStore *>(calloc(1, sizeof *store));
    if (!store || Text_duplicate(&store->path, path) < 0) {
        free(store);
        RotCoilData_report("Out of memory");
        return nullptr;
    }
    const int opened = sqlite3_open_v2(path, &store->db, flags, nullptr);
    if (opened != SQLITE_OK) {
        if (!store->db || opened == SQLITE_NOMEM)
            fail(path, "Out of memory");
        else
            failDb(store, "Cannot open it");
        CampaignStore_close(store);
        return nullptr;
    }
    sqlite3_extended_result_codes(store->db, 0);
    sqlite3_busy_timeout(store->db, BUSY_TIMEOUT_MS);
    return store;
}

CampaignStore *CampaignStore_open(const char *path, int write)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        char what[256];
        snprintf(what, sizeof what, "cannot be opened (%s)", strerror(errno));
        fail(path, what);
        return nullptr;
    }
    char why[256];
    if (!S_ISREG(info.st_mode) || !checkHeader(path, why, sizeof why)) {
        fail(path, S_ISREG(info.st_mode) ? why : "is not a campaign database");
        return nullptr;
    }
    CampaignStore *store = openStore(path, SQLITE_OPEN_READWRITE);
    if (!store)
        return nullptr;
    long long id = 0, version = 0;
    bool good = true;
    if (write && sqlite3_db_readonly(store->db, "main") == 1)
        good = fail(path, "is read-only");
    else if (!queryInt(store, "PRAGMA application_id", &id) ||
             !queryInt(store, "PRAGMA user_version", &version))
        good = refuse(store, "Cannot read it");
    else if (id != CAMPAIGN_APPLICATION_ID || version < 1)
        good = fail(path, "is not a campaign database");
    else if (version > CAMPAIGN_SCHEMA_VERSION) {
        char what[200];
        snprintf(what, sizeof what, "has schema version %lld, newer than this program's %d: "
                                    "use a newer rotcoil-campaign",
                 version, CAMPAIGN_SCHEMA_VERSION);
        good = fail(path, what);
    } else {
        const int tables = hasTables(store);
        if (tables <= 0)
            good = tables == 0 ? fail(path, "is not a campaign database")
                               : refuse(store, "Cannot read it");
    }
    store->version = static_cast<int32_t>(version);
    // Made WAL when created; only a file that a lab tool turned back is changed here.
    long long walMode = 0;
    if (good && !queryInt(store, "SELECT journal_mode = 'wal' FROM pragma_journal_mode",
                          &walMode))
        good = refuse(store, "Cannot read it");
    if (good && !walMode && sqlite3_db_readonly(store->db, "main") == 0 &&
        !exec(store, "PRAGMA journal_mode = WAL"))
        good = refuse(store, "Cannot open it for writing");
    // A crash keeps the database whole; a power cut may lose the last runs committed.
    if (good && !exec(store, "PRAGMA synchronous = NORMAL"))
        good = refuse(store, "Cannot open it");
    if (good && store->version < CAMPAIGN_SCHEMA_VERSION) {
        if (sqlite3_db_readonly(store->db, "main") == 1)
            good = fail(path, "is read-only and has an older schema, which must be upgraded");
        else
            good = upgrade(store) || refuse(store, "Cannot upgrade its schema");
    }
    if (good)
        return store;
    CampaignStore_close(store);
    return nullptr;
}

// ===== Creating ==================================================================

static bool bindText(sqlite3_stmt *stmt, int i, const char *text)
{
    return (text ? sqlite3_bind_text(stmt, i, text, -1, SQLITE_STATIC)
                 : sqlite3_bind_null(stmt, i)) == SQLITE_OK;
}

static bool bindDouble(sqlite3_stmt *stmt, int i, double v)
{
    return sqlite3_bind_double(stmt, i, v) == SQLITE_OK;
}

static bool writeSettings(CampaignStore *store, const CampaignSettings *s)
{
    sqlite3_stmt *stmt = nullptr;
    bool good = sqlite3_prepare_v2(store->db,
                                   "INSERT INTO campaign (id, length_m, target_bx_t, "
                                   "target_by_t, radius_mm, tolerances, tolerances_file, "
                                   "serial_regex, temperature_coefficient_per_k, "
                                   "reference_temperature_c) VALUES (1, ?, ?, ?, ?, ?, ?, ?, "
                                   "?, ?)",
                                   -1, &stmt, nullptr) == SQLITE_OK;
    good = good && bindDouble(stmt, 1, s->lengthM) && bindDouble(stmt, 2, s->targetBx) &&
           bindDouble(stmt, 3, s->targetBy) && bindDouble(stmt, 4, s->radiusMm) &&
           bindText(stmt, 5, s->tolerances) && bindText(stmt, 6, s->tolerancesName) &&
           bindText(stmt, 7, s->serialRegex) &&
           (s->hasCoefficient ? bindDouble(stmt, 8, s->coefficientPerK)
                              : sqlite3_bind_null(stmt, 8) == SQLITE_OK) &&
           bindDouble(stmt, 9, s->referenceC) && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return good;
}

int CampaignStore_create(const char *path, const CampaignSettings *settings)
{
    struct stat info;
    if (lstat(path, &info) == 0)
        return fail(path, "exists already (init makes a new campaign)");
    char *temp = nullptr;
    size_t room = 0;
    if (!Text_formatInto(&temp, &room, "%s.init-XXXXXX", path)) {
        free(temp);
        return fail(path, "Out of memory");
    }
    const int fd = mkstemp(temp);
    if (fd < 0) {
        char what[300];
        snprintf(what, sizeof what, "Cannot create it (%s)", strerror(errno));
        free(temp);
        return fail(path, what);
    }
    // The permissions any new file gets, not mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    const bool moded = fchmod(fd, 0666 & ~mask) == 0;
    close(fd);
    CampaignStore *store = moded ? openStore(temp, SQLITE_OPEN_READWRITE) : nullptr;
    if (!moded)
        fail(path, "Cannot create it");
    bool good = store != nullptr;
    if (store) {
        free(store->path); // messages name the file the user asked for
        store->path = nullptr;
        good = Text_duplicate(&store->path, path) >= 0;
        if (!good)
            RotCoilData_report("Out of memory");
    }
    char pragma[64];
    snprintf(pragma, sizeof pragma, "PRAGMA application_id = %d", CAMPAIGN_APPLICATION_ID);
    // Built with a rollback journal, whose commit lands in the file itself; WAL is switched
    // on last, so that the log closed with the file holds nothing that the link would leave
    // behind under the temporary name.
    long long walMode = 0;
    if (good && !(exec(store, "BEGIN") && exec(store, pragma) && applySteps(store, 0) &&
                  writeSettings(store, settings) && exec(store, "COMMIT") &&
                  exec(store, "PRAGMA journal_mode = WAL") &&
                  queryInt(store, "SELECT journal_mode = 'wal' FROM pragma_journal_mode",
                           &walMode) && walMode))
        good = failDb(store, "Cannot create it");
    if (store && sqlite3_close(store->db) != SQLITE_OK && good)
        good = failDb(store, "Cannot create it");
    if (store) {
        store->db = nullptr;
        CampaignStore_close(store);
    }
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        char *beside = nullptr;
        size_t besideRoom = 0;
        if (Text_formatInto(&beside, &besideRoom, "%s%s", temp, suffix))
            unlink(beside);
        free(beside);
    }
    // A link never replaces a file that another process made meanwhile.
    if (good && link(temp, path) != 0) {
        char what[300];
        snprintf(what, sizeof what, errno == EEXIST ? "exists already (init makes a new "
                                                      "campaign)" : "Cannot create it (%s)",
                 strerror(errno));
        good = fail(path, what);
    }
    unlink(temp);
    free(temp);
    return good;
}

// ===== Settings ==================================================================

// A copy of column i's text into *out (null for SQL NULL); false when memory runs out.
static bool columnText(sqlite3_stmt *stmt, int i, char **out)
{
    *out = nullptr;
    const unsigned char *text = sqlite3_column_text(stmt, i);
    if (!text)
        return sqlite3_column_type(stmt, i) == SQLITE_NULL;
    return Text_duplicate(out, reinterpret_cast<const char *>(text)) >= 0;
}

int CampaignStore_settings(CampaignStore *store, CampaignSettings *s)
{
    memset(s, 0, sizeof *s);
    sqlite3_stmt *stmt = nullptr;
    bool good = sqlite3_prepare_v2(store->db,
                                   "SELECT length_m, target_bx_t, target_by_t, radius_mm, "
                                   "tolerances, tolerances_file, serial_regex, "
                                   "temperature_coefficient_per_k, reference_temperature_c "
                                   "FROM campaign WHERE id = 1",
                                   -1, &stmt, nullptr) == SQLITE_OK;
    const int stepped = good ? sqlite3_step(stmt) : SQLITE_ERROR;
    good = stepped == SQLITE_ROW;
    if (good) {
        s->lengthM = sqlite3_column_double(stmt, 0);
        s->targetBx = sqlite3_column_double(stmt, 1);
        s->targetBy = sqlite3_column_double(stmt, 2);
        s->radiusMm = sqlite3_column_double(stmt, 3);
        s->hasCoefficient = sqlite3_column_type(stmt, 7) != SQLITE_NULL;
        s->coefficientPerK = sqlite3_column_double(stmt, 7);
        s->referenceC = sqlite3_column_double(stmt, 8);
        good = columnText(stmt, 4, &s->tolerances) && columnText(stmt, 5, &s->tolerancesName) &&
               columnText(stmt, 6, &s->serialRegex);
    }
    if (!good) {
        if (stepped == SQLITE_DONE)
            fail(store->path, "has no settings (it is damaged)");
        else
            failDb(store, "Cannot read its settings");
        CampaignSettings_free(s);
    }
    sqlite3_finalize(stmt);
    return good;
}

// ===== Adding ====================================================================

int CampaignStore_findHash(CampaignStore *store, const char *sha256, int64_t *id)
{
    *id = 0;
    if (!prepared(store, &store->findHash, "SELECT id FROM runs WHERE sha256 = ?") ||
        !bindText(store->findHash, 1, sha256))
        return failDb(store, "Cannot look a file up");
    const int stepped = sqlite3_step(store->findHash);
    if (stepped == SQLITE_ROW)
        *id = sqlite3_column_int64(store->findHash, 0);
    sqlite3_reset(store->findHash);
    return stepped == SQLITE_ROW || stepped == SQLITE_DONE ? 1
                                                           : failDb(store, "Cannot look a "
                                                                           "file up");
}

static bool insertRun(CampaignStore *store, CampaignRun *run)
{
    sqlite3_stmt *stmt = store->insertRun;
    int i = 1;
    bool good = bindText(stmt, i++, run->magnet) && bindText(stmt, i++, run->fileName) &&
                bindText(stmt, i++, run->sha256) &&
                sqlite3_bind_int64(stmt, i++, run->rawSize) == SQLITE_OK &&
                bindText(stmt, i++, run->stage) && bindText(stmt, i++, run->operatorName) &&
                bindText(stmt, i++, run->bench) && bindText(stmt, i++, run->comment);
    good = good && (run->hasTemperature ? bindDouble(stmt, i, run->temperatureC)
                                        : sqlite3_bind_null(stmt, i) == SQLITE_OK);
    i++;
    good = good && bindText(stmt, i++, run->measuredAt) &&
           sqlite3_bind_int(stmt, i++, run->reference) == SQLITE_OK &&
           sqlite3_bind_int(stmt, i++, run->records) == SQLITE_OK &&
           sqlite3_bind_int(stmt, i++, run->nharm) == SQLITE_OK &&
           sqlite3_bind_int(stmt, i++, run->mainIndex + 1) == SQLITE_OK &&
           bindDouble(stmt, i++, run->coilRadiusMm) && bindDouble(stmt, i++, run->main) &&
           bindDouble(stmt, i++, run->shift[0]) && bindDouble(stmt, i++, run->shift[1]) &&
           bindDouble(stmt, i++, run->angle) && bindDouble(stmt, i++, -run->shift[0] * 1e6) &&
           bindDouble(stmt, i++, -run->shift[1] * 1e6) && bindDouble(stmt, i++, -run->angle * 1e3);
    good = good && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    if (!good)
        return false;
    run->id = sqlite3_last_insert_rowid(store->db);
    sqlite3_stmt *h = store->insertHarmonic;
    for (int32_t n = 0; good && n < run->nharm; n++) {
        sqlite3_reset(h);
        const double *u = run->units;
        good = sqlite3_bind_int64(h, 1, run->id) == SQLITE_OK &&
               sqlite3_bind_int(h, 2, n + 1) == SQLITE_OK && bindDouble(h, 3, u[n]) &&
               bindDouble(h, 4, u[run->nharm + n]) && bindDouble(h, 5, u[2 * run->nharm + n]) &&
               bindDouble(h, 6, u[3 * run->nharm + n]) && sqlite3_step(h) == SQLITE_DONE;
    }
    sqlite3_reset(h);
    return good;
}

int CampaignStore_addRun(CampaignStore *store, CampaignRun *run, const void *compressed,
                         size_t compressedSize, int64_t *held)
{
    *held = 0;
    if (!prepared(store, &store->insertRun,
                  "INSERT INTO runs (magnet, file_name, sha256, raw_size, stage, operator, "
                  "bench, comment, temperature_c, measured_at, reference, records, harmonics, "
                  "main_harmonic, coil_radius_mm, main, dx_m, dy_m, angle_rad, offset_x_um, "
                  "offset_y_um, roll_mrad) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?, ?, ?)") ||
        !prepared(store, &store->insertHarmonic,
                  "INSERT INTO harmonics (run_id, n, b, a, b_coil, a_coil) VALUES (?, ?, ?, "
                  "?, ?, ?)") ||
        !prepared(store, &store->insertRaw,
                  "INSERT INTO raw_files (run_id, compression, data) VALUES (?, 'zstd', ?)"))
        return failDb(store, "Cannot add a run");
    if (!exec(store, "BEGIN IMMEDIATE"))
        return failDb(store, "Cannot add a run");
    // Looked up inside the transaction: two processes adding one file add it once.
    bool good = CampaignStore_findHash(store, run->sha256, held);
    if (good && *held == 0) {
        good = insertRun(store, run);
        sqlite3_stmt *raw = store->insertRaw;
        good = good && sqlite3_bind_int64(raw, 1, run->id) == SQLITE_OK &&
               sqlite3_bind_blob64(raw, 2, compressed, compressedSize, SQLITE_STATIC) ==
                   SQLITE_OK &&
               sqlite3_step(raw) == SQLITE_DONE;
        sqlite3_reset(raw);
        if (!good)
            failDb(store, "Cannot add a run");
    }
    if (good && exec(store, "COMMIT"))
        return 1;
    if (good)
        failDb(store, "Cannot add a run");
    exec(store, "ROLLBACK");
    run->id = 0;
    *held = 0;
    return 0;
}

// ===== Queries ===================================================================

#define RUN_COLUMNS                                                                        \
    "r.id, r.magnet, r.file_name, r.sha256, r.raw_size, r.stage, r.operator, r.bench, "   \
    "r.comment, r.temperature_c, r.measured_at, r.reference, r.records, r.harmonics, "    \
    "r.main_harmonic, r.coil_radius_mm, r.main, r.dx_m, r.dy_m, r.angle_rad"
static const int RUN_COLUMN_COUNT = 20;

static bool copyFixed(sqlite3_stmt *stmt, int i, char *out, size_t room)
{
    const unsigned char *text = sqlite3_column_text(stmt, i);
    if (!text || strlen(reinterpret_cast<const char *>(text)) >= room)
        return false;
    strcpy(out, reinterpret_cast<const char *>(text));
    return true;
}

// What reading a run came to.
enum RunRead { RUN_READ, RUN_DAMAGED, RUN_NO_MEMORY };

// The harmonics of run, by n (run->units null unless all are there).
static RunRead readHarmonics(CampaignStore *store, CampaignRun *run)
{
    if (run->nharm < 1 || run->nharm > ROTCOIL_MAX_HARMONICS)
        return RUN_DAMAGED;
    run->units = static_cast<double *>(malloc(4 * static_cast<size_t>(run->nharm) * sizeof(double)));
    if (!run->units || !prepared(store, &store->harmonics,
                                 "SELECT n, b, a, b_coil, a_coil FROM harmonics WHERE run_id = "
                                 "? ORDER BY n") ||
        sqlite3_bind_int64(store->harmonics, 1, run->id) != SQLITE_OK) {
        free(run->units);
        run->units = nullptr;
        return RUN_NO_MEMORY;
    }
    int32_t n = 0;
    int stepped;
    while ((stepped = sqlite3_step(store->harmonics)) == SQLITE_ROW) {
        if (n >= run->nharm || sqlite3_column_int(store->harmonics, 0) != n + 1)
            break;
        for (int k = 0; k < 4; k++)
            run->units[k * run->nharm + n] = sqlite3_column_double(store->harmonics, k + 1);
        n++;
    }
    sqlite3_reset(store->harmonics);
    if (stepped == SQLITE_DONE && n == run->nharm)
        return RUN_READ;
    free(run->units);
    run->units = nullptr;
    return stepped == SQLITE_NOMEM ? RUN_NO_MEMORY : RUN_DAMAGED;
}

// A text column that must be there; RUN_DAMAGED for SQL NULL.
static RunRead requiredText(sqlite3_stmt *stmt, int i, char **out)
{
    if (!columnText(stmt, i, out))
        return RUN_NO_MEMORY;
    return *out ? RUN_READ : RUN_DAMAGED;
}

static RunRead readRun(CampaignStore *store, sqlite3_stmt *stmt, CampaignRun *run, bool withUnits)
{
    memset(run, 0, sizeof *run);
    run->id = sqlite3_column_int64(stmt, 0);
    run->rawSize = sqlite3_column_int64(stmt, 4);
    run->hasTemperature = sqlite3_column_type(stmt, 9) != SQLITE_NULL;
    run->temperatureC = sqlite3_column_double(stmt, 9);
    run->reference = sqlite3_column_int(stmt, 11);
    run->records = sqlite3_column_int(stmt, 12);
    run->nharm = sqlite3_column_int(stmt, 13);
    run->mainIndex = sqlite3_column_int(stmt, 14) - 1;
    run->coilRadiusMm = sqlite3_column_double(stmt, 15);
    run->main = sqlite3_column_double(stmt, 16);
    run->shift[0] = sqlite3_column_double(stmt, 17);
    run->shift[1] = sqlite3_column_double(stmt, 18);
    run->angle = sqlite3_column_double(stmt, 19);
    RunRead read = requiredText(stmt, 1, &run->magnet);
    for (int i : {2, 5}) {
        if (read == RUN_READ)
            read = requiredText(stmt, i, i == 2 ? &run->fileName : &run->stage);
    }
    if (read == RUN_READ && !(columnText(stmt, 6, &run->operatorName) &&
                              columnText(stmt, 7, &run->bench) && columnText(stmt, 8, &run->comment)))
        read = RUN_NO_MEMORY;
    if (read == RUN_READ && !(copyFixed(stmt, 3, run->sha256, sizeof run->sha256) &&
                              copyFixed(stmt, 10, run->measuredAt, sizeof run->measuredAt)))
        read = sqlite3_errcode(store->db) == SQLITE_NOMEM ? RUN_NO_MEMORY : RUN_DAMAGED;
    if (read == RUN_READ && withUnits)
        read = readHarmonics(store, run);
    if (read != RUN_READ)
        CampaignRun_free(run);
    return read;
}

// Runs of a prepared query into out; the query's first columns are RUN_COLUMNS, and a
// further column, when there is one, is the magnet's count of runs.
static int readRuns(CampaignStore *store, sqlite3_stmt *stmt, bool withUnits, CampaignRuns *out)
{
    out->runs = nullptr;
    out->count = 0;
    int32_t room = 0;
    int stepped;
    RunRead read = RUN_READ;
    while ((stepped = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (out->count == room) {
            const int32_t grown = room ? room * 2 : 64;
            CampaignRun *runs = static_cast<CampaignRun *>(
                realloc(out->runs, static_cast<size_t>(grown) * sizeof *runs));
            if (!runs) {
                read = RUN_NO_MEMORY;
                break;
            }
            out->runs = runs;
            room = grown;
        }
        CampaignRun *run = &out->runs[out->count];
        if ((read = readRun(store, stmt, run, withUnits)) != RUN_READ)
            break;
        if (sqlite3_column_count(stmt) > RUN_COLUMN_COUNT)
            run->magnetRuns = sqlite3_column_int(stmt, RUN_COLUMN_COUNT);
        out->count++;
    }
    if (read == RUN_READ && stepped == SQLITE_DONE) {
        sqlite3_finalize(stmt);
        return 1;
    }
    if (read == RUN_NO_MEMORY || stepped == SQLITE_NOMEM)
        fail(store->path, "Out of memory");
    else if (read == RUN_DAMAGED)
        fail(store->path, "a run is incomplete (it is damaged)");
    else
        refuse(store, "Cannot read its runs");
    sqlite3_finalize(stmt);
    CampaignRuns_free(out);
    return 0;
}

// The runs a query gives, its one parameter (text, or NULL) bound.
static int queryRuns(CampaignStore *store, const char *sql, const char *text, bool withUnits,
                     CampaignRuns *out)
{
    out->runs = nullptr;
    out->count = 0;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(store->db, sql, -1, &stmt, nullptr) != SQLITE_OK ||
        (sqlite3_bind_parameter_count(stmt) > 0 && !bindText(stmt, 1, text))) {
        sqlite3_finalize(stmt);
        return refuse(store, "Cannot read its runs");
    }
    return readRuns(store, stmt, withUnits, out);
}

int CampaignStore_currentRuns(CampaignStore *store, const char *stage, CampaignRuns *out)
{
    // The latest run of each magnet through the index on (magnet, measured_at, id).
    return queryRuns(store,
                     "SELECT " RUN_COLUMNS ", m.runs FROM (SELECT magnet, COUNT(*) AS runs FROM "
                     "runs GROUP BY magnet) m JOIN runs r ON r.id = (SELECT s.id FROM runs s "
                     "WHERE s.magnet = m.magnet AND (?1 IS NULL OR s.stage = ?1) ORDER BY "
                     "s.measured_at DESC, s.id DESC LIMIT 1) ORDER BY r.magnet",
                     stage, true, out);
}

int CampaignStore_history(CampaignStore *store, const char *magnet, CampaignRuns *out)
{
    return queryRuns(store,
                     "SELECT " RUN_COLUMNS " FROM runs r WHERE r.magnet = ? ORDER BY "
                     "r.measured_at, r.id",
                     magnet, true, out);
}

int CampaignStore_allRuns(CampaignStore *store, int withUnits, CampaignRuns *out)
{
    return queryRuns(store, "SELECT " RUN_COLUMNS " FROM runs r ORDER BY r.id", nullptr,
                     withUnits != 0, out);
}

int CampaignStore_raw(CampaignStore *store, int64_t id, unsigned char **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(store->db,
                           "SELECT r.raw_size, f.compression, f.data, r.sha256 FROM runs r "
                           "JOIN raw_files f ON f.run_id = r.id WHERE r.id = ?",
                           -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_bind_int64(stmt, 1, id) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return refuse(store, "Cannot read a raw file");
    }
    const int stepped = sqlite3_step(stmt);
    if (stepped != SQLITE_ROW) {
        char what[100];
        snprintf(what, sizeof what, "has no run %lld", static_cast<long long>(id));
        const int status = stepped == SQLITE_DONE ? fail(store->path, what)
                                                  : refuse(store, "Cannot read a raw file");
        sqlite3_finalize(stmt);
        return status;
    }
    const long long rawSize = sqlite3_column_int64(stmt, 0);
    const unsigned char *method = sqlite3_column_text(stmt, 1);
    const void *blob = sqlite3_column_blob(stmt, 2);
    const size_t blobSize = static_cast<size_t>(sqlite3_column_bytes(stmt, 2));
    char sha[CAMPAIGN_SHA256_ROOM] = "";
    const bool known = method && strcmp(reinterpret_cast<const char *>(method), "zstd") == 0 &&
                       blob && rawSize >= 0 && copyFixed(stmt, 3, sha, sizeof sha);
    const char *problem = known ? nullptr : "the raw file of a run is damaged";
    unsigned char *bytes = nullptr;
    if (!problem) {
        bytes = static_cast<unsigned char *>(malloc(rawSize > 0 ? static_cast<size_t>(rawSize) : 1));
        problem = bytes ? nullptr : "Out of memory";
    }
    if (!problem) {
        const size_t got = ZSTD_decompress(bytes, static_cast<size_t>(rawSize), blob, blobSize);
        char check[CAMPAIGN_SHA256_ROOM];
        if (ZSTD_isError(got) && ZSTD_getErrorCode(got) == ZSTD_error_memory_allocation)
            problem = "Out of memory";
        else if (ZSTD_isError(got) || got != static_cast<size_t>(rawSize))
            problem = "the raw file of a run is damaged";
        else if (!Campaign_sha256(bytes, got, check))
            problem = "Out of memory";
        else if (strcmp(check, sha) != 0)
            problem = "the raw file of a run does not match its SHA-256 (it is damaged)";
    }
    sqlite3_finalize(stmt);
    if (problem) {
        free(bytes);
        return fail(store->path, problem);
    }
    *data = bytes;
    *size = static_cast<size_t>(rawSize);
    return 1;
}
