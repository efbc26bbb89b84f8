// The campaign database under the faults a lab meets: several benches adding at once, a
// process killed in the middle of an add, a read-only file or folder, a damaged file or one
// that is not a campaign, a schema older or newer than the program's, and texts that would
// be SQL if they were ever pasted into it. Each on a real database file and real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CampaignTestTools.h"
#include "campaign/Campaign.h"
#include "campaign/CampaignStore.h"

using namespace rawfix;
using namespace reporttest;
using namespace campaigntest;

namespace {

// Raw files of count distinct magnets in dir/<prefix>NN.dat, relative names returned.
std::vector<std::string> writeMagnets(const ScratchDir &dir, const std::string &prefix, int count,
                                      int records = 4)
{
    std::vector<std::string> names;
    const std::vector<SeriesUnit> units = productionUnits();
    for (int k = 0; k < count; k++) {
        SeriesUnit u = units[k % kMagnets];
        u.gradientFactor += 1e-6 * k; // distinct files beyond the forty
        u.records = records;
        names.push_back(prefix + std::to_string(k + 100) + ".dat");
        EXPECT_TRUE(writeUnit(u, dir.file(names.back())));
    }
    return names;
}

RunResult campaignIn(const ScratchDir &dir, std::vector<std::string> args,
                     const Limits &limits = Limits())
{
    args.insert(args.begin(), campaignProgram);
    return runProgram(args, dir.path(), 60.0, {}, limits);
}

void initCampaign(const ScratchDir &dir, const std::string &db = "camp.db")
{
    const RunResult r = campaignIn(dir, {"init", db, "--length", "0.0574"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every stored run is whole: the database is sound, each run has all its harmonics and a
// raw file that decompresses to its SHA-256, and nothing belongs to no run. The SHA-256 of
// the runs into *held.
void expectWholeRuns(const std::string &db, std::set<std::string> *held)
{
    EXPECT_EQ(sqlValue(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlValue(db, "SELECT COUNT(*) FROM harmonics WHERE run_id NOT IN "
                           "(SELECT id FROM runs)"), "0");
    EXPECT_EQ(sqlValue(db, "SELECT COUNT(*) FROM raw_files"), sqlValue(db, "SELECT COUNT(*) FROM runs"));
    HookGuard hook(recordingHook);
    CampaignStore *store = CampaignStore_open(db.c_str(), 0);
    ASSERT_NE(store, nullptr) << (hookMessages.empty() ? "" : hookMessages[0]);
    CampaignRuns runs = {};
    ASSERT_TRUE(CampaignStore_allRuns(store, 1, &runs)) << hookMessages[0];
    for (int32_t i = 0; i < runs.count; i++) {
        unsigned char *data = nullptr;
        size_t size = 0;
        EXPECT_TRUE(CampaignStore_raw(store, runs.runs[i].id, &data, &size));
        free(data);
        held->insert(runs.runs[i].sha256);
    }
    CampaignRuns_free(&runs);
    CampaignStore_close(store);
    EXPECT_TRUE(hookMessages.empty()) << hookMessages[0];
}

std::string sha256Of(const std::string &path)
{
    const std::string bytes = readFile(path);
    char hex[CAMPAIGN_SHA256_ROOM];
    EXPECT_TRUE(Campaign_sha256(bytes.data(), bytes.size(), hex));
    return hex;
}

TEST(CampaignFaults, EightProcessesAddingAtOnceLoseNoRun)
{
    ScratchDir dir;
    initCampaign(dir);
    const std::vector<std::string> files = writeMagnets(dir, "m", 48);
    std::vector<pid_t> pids;
    std::vector<int> inputs;
    for (int p = 0; p < 8; p++) {
        std::vector<std::string> argv = {campaignProgram, "add", "camp.db"};
        argv.insert(argv.end(), files.begin() + 6 * p, files.begin() + 6 * (p + 1));
        int input = -1;
        pids.push_back(childprog::startRun(argv, dir.path(), {}, Limits(), &input,
                                           std::to_string(p)));
        inputs.push_back(input);
    }
    for (int p = 0; p < 8; p++) {
        const RunResult r = childprog::finishRun(pids[p], inputs[p], dir.path(), 60.0,
                                                 std::to_string(p));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(lines(r.out).size(), 6u);
    }
    std::set<std::string> held;
    expectWholeRuns(dir.file("camp.db"), &held);
    EXPECT_EQ(held.size(), files.size());
    for (const std::string &file : files)
        EXPECT_EQ(held.count(sha256Of(dir.file(file))), 1u) << file;
}

// A file replaced between add's read (the bytes it hashes and keeps) and the analysis's
// (the numbers it stores) would store one magnet's evidence beside another's numbers: the
// interposer renames another magnet's file over it just before its second open.
TEST(CampaignFaults, AFileReplacedWhileItIsAddedIsRefused)
{
    if (!ROTCOIL_FAILIO[0])
        GTEST_SKIP() << "no interposer under the sanitizers";
    ScratchDir dir;
    initCampaign(dir);
    const std::vector<std::string> files = writeMagnets(dir, "m", 2);
    const std::vector<std::string> environment = {
        "LD_PRELOAD=" ROTCOIL_FAILIO, "ROTCOIL_RENAME_AT=2", "ROTCOIL_RENAME_FROM=" + files[1],
        "ROTCOIL_RENAME_TO=" + files[0]};
    const RunResult r =
        runProgram({campaignProgram, "add", "camp.db", files[0]}, dir.path(), 60.0, environment);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, files[0] + ": error: Raw file '" + files[0] +
                         "' changed while it was being added\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file(files[1]))); // the interposer replaced it
    EXPECT_EQ(sqlValue(dir.file("camp.db"), "SELECT COUNT(*) FROM runs"), "0");
    // Added again, unchanged, it goes in.
    EXPECT_EQ(campaignIn(dir, {"add", "camp.db", files[0]}).status, 0);
    EXPECT_EQ(sqlValue(dir.file("camp.db"), "SELECT COUNT(*) FROM runs"), "1");
}

TEST(CampaignFaults, KilledAtRandomMomentsEachFileIsWhollyInOrAbsent)
{
    ScratchDir dir;
    initCampaign(dir);
    initCampaign(dir, "timing.db");
    constexpr int kRounds = 12, kFiles = 24;
    const std::vector<std::string> files = writeMagnets(dir, "k", kRounds * kFiles + kFiles);
    // How long an add of one round's files takes when it is left alone.
    std::vector<std::string> timing = {campaignProgram, "add", "timing.db"};
    timing.insert(timing.end(), files.end() - kFiles, files.end());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(timing, dir.path()).status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // Each round adds its own files (then again those of the rounds before) and is killed
    // at a random moment of its run: every other round at a random time, the others once a
    // random number of its files have been told as added, while it adds the next.
    std::mt19937 random(0x2385);
    std::uniform_real_distribution<double> moment(0.2, 1.1);
    std::uniform_int_distribution<int> told(1, kFiles - 1);
    size_t before = 0;
    int partial = 0;
    for (int round = 0; round < kRounds; round++) {
        std::vector<std::string> argv = {campaignProgram, "add", "camp.db"};
        argv.insert(argv.end(), files.begin() + round * kFiles, files.begin() + (round + 1) * kFiles);
        argv.insert(argv.end(), files.begin(), files.begin() + round * kFiles);
        int input = -1;
        const pid_t pid = childprog::startRun(argv, dir.path(), {}, Limits(), &input);
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(moment(random) * seconds));
        else
            for (const size_t want = static_cast<size_t>(told(random));
                 lines(readFile(dir.file(".stdout"))).size() < want &&
                 std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30);)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(-pid, SIGKILL);
        childprog::finishRun(pid, input, dir.path(), 60.0);
        std::set<std::string> held;
        expectWholeRuns(dir.file("camp.db"), &held);
        EXPECT_GE(held.size(), before); // what was committed stays
        partial += held.size() > before && held.size() < static_cast<size_t>((round + 1) * kFiles);
        before = held.size();
    }
    printf("%d of %d adds were killed after some of their runs had gone in\n", partial, kRounds);
    EXPECT_GT(partial, 0);
    std::vector<std::string> argv = {campaignProgram, "add", "camp.db"};
    argv.insert(argv.end(), files.begin(), files.begin() + kRounds * kFiles);
    const RunResult rest = runProgram(argv, dir.path());
    EXPECT_EQ(rest.status, 0) << rest.err;
    std::set<std::string> held;
    expectWholeRuns(dir.file("camp.db"), &held);
    EXPECT_EQ(held.size(), static_cast<size_t>(kRounds * kFiles));
}

TEST(CampaignFaults, ReadOnlyDatabaseOrFolderIsAClearErrorAndUntouched)
{
    ScratchDir dir;
    mkdir(dir.file("shelf").c_str(), 0755);
    initCampaign(dir, "shelf/camp.db");
    const std::vector<std::string> files = writeMagnets(dir, "r", 1);
    const std::string db = dir.file("shelf/camp.db");
    const std::string bytes = readFile(db);
    Limits user;
    user.unprivileged = true; // root would pass over the modes

    chmod(db.c_str(), 0444);
    RunResult r = campaignIn(dir, {"add", "shelf/camp.db", files[0]}, user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Campaign database 'shelf/camp.db': is read-only\n");
    EXPECT_EQ(readFile(db), bytes);

    chmod(db.c_str(), 0644);
    chmod(dir.file("shelf").c_str(), 0555);
    r = campaignIn(dir, {"add", "shelf/camp.db", files[0]}, user);
    chmod(dir.file("shelf").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Campaign database 'shelf/camp.db': its folder is read-only "
                     "(SQLite keeps its journal files beside the database)\n");
    EXPECT_EQ(readFile(db), bytes);

    // init in a folder that cannot be written leaves nothing behind.
    chmod(dir.file("shelf").c_str(), 0555);
    r = campaignIn(dir, {"init", "shelf/new.db"}, user);
    chmod(dir.file("shelf").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Campaign database 'shelf/new.db': Cannot create it (Permission denied)"),
              std::string::npos) << r.err;
    EXPECT_NE(access(dir.file("shelf/new.db").c_str(), F_OK), 0);
}

// Writes a copy of the database at from with its bytes changed by damage.
std::string damaged(const std::string &from, const char *how)
{
    std::string bytes = readFile(from);
    const std::string kind = how;
    if (kind == "cut")
        bytes.resize(bytes.size() - 4096);
    else if (kind == "header")
        bytes.replace(0, 16, "SQLite format 2\0", 16);
    else if (kind == "schema page")
        for (size_t i = 100; i < 4096; i++)
            bytes[i] = static_cast<char>(i * 37);
    return bytes;
}

TEST(CampaignFaults, DamagedOrForeignFilesAreRefusedAndLeftUntouched)
{
    ScratchDir dir;
    initCampaign(dir);
    const std::vector<std::string> files = writeMagnets(dir, "d", 3);
    std::vector<std::string> argv = {"add", "camp.db"};
    argv.insert(argv.end(), files.begin(), files.end());
    ASSERT_EQ(campaignIn(dir, argv).status, 0);
    // A database of something else, and a campaign of a newer program.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("other.db").c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE runs (id INTEGER); INSERT INTO runs VALUES (1);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(other);
    writeFile(dir.file("newer.db"), readFile(dir.file("camp.db")));
    sqlite3 *newer = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("newer.db").c_str(), &newer), SQLITE_OK);
    sqlite3_exec(newer, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(newer);

    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    };
    const std::string db = dir.file("camp.db");
    const Case cases[] = {
        {"text", "magnet,main\nPMQ_01,2.87\n", "is not a campaign database"},
        {"empty", "", "is not a campaign database"},
        {"cut", damaged(db, "cut"), "is damaged (it is shorter than its header says)"},
        {"header", damaged(db, "header"), "is not a campaign database"},
        {"schema page", damaged(db, "schema page"), "is damaged"},
        {"other", readFile(dir.file("other.db")), "is not a campaign database"},
        {"newer", readFile(dir.file("newer.db")),
         "has schema version 99, newer than this program's 2: use a newer rotcoil-campaign"},
    };
    for (const Case &c : cases) {
        writeFile(dir.file("case.db"), c.bytes);
        for (const char *command : {"add", "list", "export"}) {
            std::vector<std::string> args = {command, "case.db"};
            if (std::string(command) == "add")
                args.push_back(files[0]);
            const RunResult r = campaignIn(dir, args);
            EXPECT_EQ(r.status, 1) << c.name << " " << command;
            EXPECT_EQ(r.err, std::string("Error: Campaign database 'case.db': ") + c.message + "\n")
                << c.name << " " << command;
            EXPECT_EQ(readFile(dir.file("case.db")), c.bytes) << c.name << " " << command;
            EXPECT_NE(access(dir.file("case.db-wal").c_str(), F_OK), 0) << c.name;
        }
    }
    const RunResult again = campaignIn(dir, {"init", "camp.db"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Error: Campaign database 'camp.db': exists already (init makes a new "
                         "campaign)\n");
}

TEST(CampaignFaults, AnOlderSchemaIsUpgradedInPlace)
{
    ScratchDir dir;
    initCampaign(dir);
    const std::vector<std::string> files = writeMagnets(dir, "o", 2);
    ASSERT_EQ(campaignIn(dir, {"add", "camp.db", files[0], files[1]}).status, 0);
    // Version 1 is version 2 without the index on the magnets' runs.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("camp.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP INDEX runs_by_magnet; PRAGMA user_version = 1", nullptr,
                           nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const RunResult r = campaignIn(dir, {"list", "camp.db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 3u);
    EXPECT_EQ(sqlValue(dir.file("camp.db"), "PRAGMA user_version"), "2");
    EXPECT_EQ(sqlValue(dir.file("camp.db"), "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                            "'runs_by_magnet'"), "1");
    EXPECT_EQ(sqlValue(dir.file("camp.db"), "SELECT COUNT(*) FROM runs"), "2");
}

TEST(CampaignFaults, TextsReachTheDatabaseAsTheyAre)
{
    ScratchDir dir;
    initCampaign(dir);
    const std::string quote = "x'); DROP TABLE runs; --";
    const std::string name = "it's \"PMQ\" 1.dat";
    ASSERT_TRUE(writeUnit(productionUnits()[2], dir.file(name)));
    const RunResult r = campaignIn(dir, {"add", "camp.db", "--stage", quote, "--operator",
                                         "O'Brien", "--bench", "B1\"; --", "--comment",
                                         "' OR 1=1 --", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "it's \"PMQ\" 1: run 1 (" + quote + ")\n");
    const std::string db = dir.file("camp.db");
    EXPECT_EQ(sqlValue(db, "SELECT stage FROM runs"), quote);
    EXPECT_EQ(sqlValue(db, "SELECT operator FROM runs"), "O'Brien");
    EXPECT_EQ(sqlValue(db, "SELECT bench FROM runs"), "B1\"; --");
    EXPECT_EQ(sqlValue(db, "SELECT comment FROM runs"), "' OR 1=1 --");
    EXPECT_EQ(sqlValue(db, "SELECT file_name FROM runs"), name);
    const RunResult history = campaignIn(dir, {"history", "camp.db", "it's \"PMQ\" 1"});
    EXPECT_EQ(lines(history.out).size(), 1u) << history.err;
    const RunResult list = campaignIn(dir, {"list", "camp.db", "--stage", quote});
    EXPECT_EQ(lines(list.out).size(), 2u) << list.err;
}

} // namespace
