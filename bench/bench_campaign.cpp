// rotcoil-campaign's speed and scale targets, on a production series of raw files and on a
// campaign of 100 000 runs.
//
// Usage: bench_campaign [DIR [FILES [RUNS]]]. Writes FILES (default 1000) raw files of 100
// records and 15 terms, bench_series' files, into DIR (default /tmp/rotcoil_bench_campaign)
// unless they are there already, then, best of RUNS (default 3) runs in turn:
//   rotcoil on every file, and rotcoil-campaign add of every file into a new campaign;
//   target: add within 1.5x of rotcoil.
// The growth of the database per run against the compressed raw file; target: at most
// 2 KiB more. Then the campaign grown to 100 runs of each of the FILES magnets (each run
// a copy of the magnet's first, its own SHA-256 and day, raw file included), and list,
// history of one magnet and series over it, best of 5 each; target: each at most 0.2 s.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "SeriesFiles.h"

#ifndef ROTCOIL_CAMPAIGN_BINARY
#define ROTCOIL_CAMPAIGN_BINARY "rotcoil-campaign"
#endif

static const int kRunsPerMagnet = 100;

static long long fileSize(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

static bool exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    fprintf(stderr, "%s: %s\n", sql, message ? message : "?");
    sqlite3_free(message);
    return false;
}

static long long queryInt(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
}

// Grows the campaign to kRunsPerMagnet runs of each magnet: copies of its first run, each
// with its own SHA-256 text and a later day, their harmonics and raw files, in SQL.
static bool grow(const std::string &path)
{
    sqlite3 *db = nullptr;
    bool good = sqlite3_open(path.c_str(), &db) == SQLITE_OK && exec(db, "BEGIN");
    char sql[2048];
    for (int copy = 1; good && copy < kRunsPerMagnet; copy++) {
        snprintf(sql, sizeof sql,
                 "INSERT INTO runs (magnet, file_name, sha256, raw_size, stage, operator, bench,"
                 " comment, temperature_c, measured_at, reference, records, harmonics,"
                 " main_harmonic, coil_radius_mm, main, dx_m, dy_m, angle_rad, offset_x_um,"
                 " offset_y_um, roll_mrad) SELECT magnet, file_name, printf('%%.58s-%%05d',"
                 " sha256, %d), raw_size, 'copy', operator, bench, comment,"
                 " temperature_c, printf('2026-%%02d-%%02dT08:00:00Z', 1 + %d / 28,"
                 " 1 + %d %% 28), reference, records, harmonics, main_harmonic,"
                 " coil_radius_mm, main, dx_m, dy_m, angle_rad, offset_x_um, offset_y_um,"
                 " roll_mrad FROM runs WHERE stage = 'as-built' ORDER BY id",
                 copy, copy, copy);
        good = exec(db, sql);
    }
    good = good &&
           exec(db, "INSERT INTO harmonics (run_id, n, b, a, b_coil, a_coil) SELECT r.id, h.n,"
                    " h.b, h.a, h.b_coil, h.a_coil FROM runs r JOIN runs f ON f.magnet ="
                    " r.magnet AND f.stage = 'as-built' JOIN harmonics h ON h.run_id = f.id"
                    " WHERE r.stage = 'copy'") &&
           exec(db, "INSERT INTO raw_files (run_id, compression, data) SELECT r.id,"
                    " f.compression, f.data FROM runs r JOIN runs o ON o.magnet = r.magnet AND"
                    " o.stage = 'as-built' JOIN raw_files f ON f.run_id = o.id WHERE r.stage ="
                    " 'copy'") &&
           exec(db, "COMMIT");
    sqlite3_close(db);
    return good;
}

// Best wall time of argv over runs; -1 when a run ends with a status outside allowed.
static double best(const std::vector<std::string> &argv, const std::string &dir, int runs,
                   int allowed = 0)
{
    double t = 1e30;
    for (int r = 0; r < runs; r++) {
        const ChildRun run = runChild(argv, dir);
        if (run.status != 0 && run.status != allowed)
            return -1;
        t = std::min(t, run.seconds);
    }
    return t;
}

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rotcoil_bench_campaign";
    const int files = argc > 2 ? atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? atoi(argv[3]) : 3;
    std::vector<std::string> paths;
    if (files < 1 || runs < 1 || !SeriesFiles_write(dir, files, &paths))
        return 1;
    const std::string work = dir + "/work", db = work + "/camp.db";
    mkdir(work.c_str(), 0755);

    // rotcoil and add, in turn, so that a slow moment of the machine is shared by both.
    std::vector<std::string> rotcoil = {ROTCOIL_BINARY};
    rotcoil.insert(rotcoil.end(), paths.begin(), paths.end());
    std::vector<std::string> add = {ROTCOIL_CAMPAIGN_BINARY, "add", "camp.db"};
    add.insert(add.end(), paths.begin(), paths.end());
    double rotcoilTime = 1e30, addTime = 1e30;
    long long initSize = 0, grownSize = 0;
    for (int r = 0; r < runs; r++) {
        rotcoilTime = std::min(rotcoilTime, runChild(rotcoil, work).seconds);
        unlink(db.c_str());
        if (runChild({ROTCOIL_CAMPAIGN_BINARY, "init", "camp.db"}, work).status != 0) {
            fprintf(stderr, "init failed\n");
            return 1;
        }
        initSize = fileSize(db);
        const ChildRun added = runChild(add, work);
        if (added.status != 0) {
            fprintf(stderr, "add failed\n");
            return 1;
        }
        addTime = std::min(addTime, added.seconds);
        grownSize = fileSize(db);
    }
    sqlite3 *handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    const long long compressed = queryInt(handle, "SELECT SUM(LENGTH(data)) FROM raw_files");
    const long long rawBytes = queryInt(handle, "SELECT SUM(raw_size) FROM runs");
    sqlite3_close(handle);
    const double perRun = static_cast<double>(grownSize - initSize) / files;
    const double overhead = perRun - static_cast<double>(compressed) / files;

    if (!grow(db))
        return 1;
    const std::vector<std::string> list = {ROTCOIL_CAMPAIGN_BINARY, "list", "camp.db"};
    const std::vector<std::string> history = {ROTCOIL_CAMPAIGN_BINARY, "history", "camp.db",
                                              "PMQ_0500_0001_001"};
    const std::vector<std::string> series = {ROTCOIL_CAMPAIGN_BINARY, "series", "camp.db"};
    const double listTime = best(list, work, 5), historyTime = best(history, work, 5),
                 seriesTime = best(series, work, 5);
    sqlite3_open(db.c_str(), &handle);
    const long long stored = queryInt(handle, "SELECT COUNT(*) FROM runs");
    sqlite3_close(handle);

    printf("%d raw files of 100 records and 15 terms in %s; best of %d, run in turn:\n", files,
           dir.c_str(), runs);
    printf("  rotcoil                  %9.1f ms   %6.3f ms per file\n", rotcoilTime * 1e3,
           rotcoilTime * 1e3 / files);
    printf("  rotcoil-campaign add     %9.1f ms   %6.3f ms per file   %.2fx rotcoil\n",
           addTime * 1e3, addTime * 1e3 / files, addTime / rotcoilTime);
    printf("  database growth per run  %9.0f bytes: compressed raw file %.0f bytes (raw %.0f)"
           " + %.0f bytes\n", perRun, static_cast<double>(compressed) / files,
           static_cast<double>(rawBytes) / files, overhead);
    printf("%lld runs of %d magnets (%.0f MiB), best of 5:\n", stored, files,
           static_cast<double>(fileSize(db)) / (1 << 20));
    printf("  list                     %9.1f ms\n", listTime * 1e3);
    printf("  history of one magnet    %9.1f ms\n", historyTime * 1e3);
    printf("  series                   %9.1f ms\n", seriesTime * 1e3);
    const bool met = addTime <= 1.5 * rotcoilTime && overhead <= 2048 && listTime >= 0 &&
                     listTime <= 0.2 && historyTime >= 0 && historyTime <= 0.2 &&
                     seriesTime >= 0 && seriesTime <= 0.2;
    printf("targets (add <= 1.5x rotcoil; growth <= compressed file + 2 KiB; list, history, "
           "series <= 0.2 s): %s\n", met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
