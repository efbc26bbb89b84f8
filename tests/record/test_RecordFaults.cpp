// The record's operations under faults: values and powers that leave the range of double,
// inputs that are not regular files, allocations that fail and writes that fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/FailingAlloc.h"
#include "record/RawFixtures.h"
#include "record/RotCoilData.h"

namespace {

using namespace rawfix;

const double kLength = 0.0618;

// Runs f on the calling thread's stdout captured, with hook installed; the messages.
template <class F>
std::vector<std::string> reportsOf(F f, RotCoilErrorHandler hook = recordingHook)
{
    HookGuard guard(hook);
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (const HookStop &) {
    }
    testing::internal::GetCapturedStdout();
    return hookMessages;
}

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------
// Numbers that are not finite
// ---------------------------------------------------------------------------------------

TEST(RecordRange, NonFiniteRawValuesAreBadValueLines)
{
    ScratchDir dir;
    const std::string path = dir.file("v.dat");
    for (const char *value : {"nan", "-nan", "inf", "-Infinity", "1e999", "-1e400"}) {
        SCOPED_TRACE(value);
        RawLayout layout;
        layout.skew[1][2] = value;
        writeFile(path, rawText(layout));
        // The value line: preamble 2, radius 1, after 1, key 1, lengths 1, after 1, Hterms 1,
        // after 1, block 1 (1 + 4 + 1 + 4 + 1 lines), then H, 4 normal, dropped, skew 0, 1, 2.
        const int line = 9 + 11 + 1 + 4 + 1 + 3;
        for (auto loader : {RotCoilData_loadRaw, RotCoilData_loadRawRecords}) {
            RotCoilData rd;
            const auto messages = reportsOf([&] { loader(&rd, path.c_str(), kLength); });
            EXPECT_EQ(messages, std::vector<std::string>{"Bad value line " + std::to_string(line) +
                                                         " in raw file '" + path + "'"});
            EXPECT_EQ(rd.u, nullptr);
        }
    }
    RawLayout lengths;
    lengths.lengthsLine = " 0.0252 inf";
    writeFile(path, rawText(lengths));
    RotCoilData rd;
    EXPECT_EQ(reportsOf([&] { RotCoilData_loadRaw(&rd, path.c_str(), kLength); }),
              std::vector<std::string>{"Cannot read the loop lengths in raw file '" + path + "'"});
}

TEST(RecordRange, NonFiniteUnitsAreBadValueLines)
{
    ScratchDir dir;
    const std::string path = dir.file("u.csv");
    for (const char *value : {"nan", "inf", "1e999"}) {
        SCOPED_TRACE(value);
        writeFile(path, std::string("0.0617,0\n3.5,-1.25\n10000,0\n0.75,") + value + "\n");
        RotCoilData rd;
        memset(&rd, 0x5A, sizeof rd);
        const auto messages =
            reportsOf([&] { RotCoilData_load(&rd, path.c_str(), 0.02, kLength); });
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Bad value line 4 in units file '" + path + "'"});
        unsigned char junk[sizeof rd];
        memset(junk, 0x5A, sizeof junk);
        EXPECT_EQ(memcmp(&rd, junk, sizeof rd), 0) << "the record was touched";
    }
}

// 200 terms at 20 mm: 0.02^199 is below the smallest double, so C_n = value / refr^n was
// computed as value x inf. With the powers carried in scaled form the coefficients are
// finite wherever the value is small enough for them to be, and the units, the field at the
// radius, are exactly value_n c_n / (value_ref c_ref) x 10000.
RawLayout highOrderLayout(const char *highNormal, const char *highSkew)
{
    RawLayout layout;
    layout.htermsLine = "Hterms: 200";
    for (auto *part : {&layout.normal, &layout.skew})
        for (auto &record : *part) {
            record.resize(200, "0");
            record[0] = "0.0001"; // a centre a few micrometres off, so the feed-down is mild
        }
    for (auto &record : layout.normal)
        record[199] = highNormal;
    for (auto &record : layout.skew)
        record[199] = highSkew;
    return layout;
}

TEST(RecordRange, HighOrdersStayFiniteWhereTheNumbersAre)
{
    ScratchDir dir;
    const std::string path = dir.file("high.dat");
    writeFile(path, rawText(highOrderLayout("3.7e-36", "-1.9e-36")));
    RotCoilData rd;
    ASSERT_TRUE(reportsOf([&] { RotCoilData_loadRaw(&rd, path.c_str(), kLength); }).empty());
    ASSERT_NE(rd.u, nullptr);
    ASSERT_EQ(rd.refp, 1u);
    // References in long double, whose range holds 0.02^199.
    const long double quad = (-1.0742L - 1.0698L) / 2 * kDqCoil;
    const long double normal = 3.7e-36L * kTCoil, skew = -1.9e-36L * kTCoil;
    const long double power = std::pow(0.02L, 199);
    EXPECT_NEAR(rd.pn[0][199] / static_cast<double>(normal / kLength / power), 1.0, 1e-13);
    EXPECT_NEAR(rd.ps[0][199] / static_cast<double>(skew / kLength / power), 1.0, 1e-13);
    EXPECT_NEAR(rd.u[200][0] / static_cast<double>(10000 * normal / quad), 1.0, 1e-13);
    EXPECT_NEAR(rd.u[200][1] / static_cast<double>(10000 * skew / quad), 1.0, 1e-13);
    // At 10 mm the units of harmonic n scale by 0.5^(n - 1).
    const double at20 = rd.u[200][0];
    rd.refr = 0.01;
    RotCoilData_toUnits(&rd);
    EXPECT_NEAR(rd.u[200][0] / (at20 * std::ldexp(1.0, -198)), 1.0, 1e-13);
    RotCoilData_free(&rd);

    // The whole program: finite tables with status 0.
    const std::string run = "cd '" + dir.path() + "' && '" ROTCOIL_BINARY "' high.dat </dev/null >/dev/null";
    ASSERT_EQ(system(run.c_str()), 0);
    const std::string csv = readFile(dir.file("high.datunits20mm.csv"));
    const std::string tex = readFile(dir.file("high.datunits10mm.tex"));
    EXPECT_NE(csv.find("Displaced magnet by"), std::string::npos);
    for (const std::string *text : {&csv, &tex}) {
        EXPECT_EQ(text->find("nan"), std::string::npos);
        EXPECT_EQ(text->find("inf"), std::string::npos);
    }
}

// Where the plain running factor of the units, 10000 length / (refr^refp M) refr^n, stays
// a normal double, the scaled one gives the same bits; past that it still gives finite
// units where the plain one gave 0 times a huge coefficient.
TEST(RecordRange, ScaledUnitsAreThePlainOnesBitForBit)
{
    const int nharm = 200;
    RotCoilData rd;
    RotCoilData_alloc(&rd, 1, nharm);
    rd.refr = 0.0213;
    rd.length = kLength;
    rd.refp = 1;
    rd.refsk = 0;
    for (int n = 0; n < nharm; n++) {
        // Units of 2.385 / (n + 1) at the radius, 1e-30 of that from n = 150 on, so that
        // C_n = u refr^-n stays a double up to n = 199: computed in long double.
        const long double units = 2.385L / (n + 1) * (n < 150 ? 1 : 1e-30L);
        const long double c = units * 1e-4L * 52.37L * 0.0213L / std::pow(0.0213L, n);
        rd.pn[0][n] = n == 1 ? 52.37 : static_cast<double>(c);
        rd.ps[0][n] = n == 1 ? 0.0 : static_cast<double>(-c / 3);
    }
    RotCoilData_toUnits(&rd);
    const double M = rd.pn[0][1] * kLength;
    double f = kLength / (std::pow(0.0213, 1.0) * M) * 10000.0;
    int compared = 0;
    for (int n = 0; n < nharm; n++) {
        SCOPED_TRACE(n);
        const double plain = rd.pn[0][n] * f;
        if (std::isnormal(f) && std::isnormal(plain)) {
            EXPECT_EQ(rd.u[n + 1][0], plain);
            EXPECT_EQ(rd.u[n + 1][1], rd.ps[0][n] * f);
            compared++;
        } else {
            EXPECT_NEAR(rd.u[n + 1][0] * (n + 1) / 2.385e-30, 1.0, 1e-12);
        }
        f = f * 0.0213;
    }
    EXPECT_GT(compared, 180);
    EXPECT_LT(compared, nharm);
    RotCoilData_free(&rd);
}

TEST(RecordRange, NumbersBeyondDoubleAreReportedNamingHarmonicAndRadius)
{
    ScratchDir dir;
    const std::string path = dir.file("beyond.dat");
    writeFile(path, rawText(highOrderLayout("0.5", "0")));
    const std::string message =
        "Coefficient of harmonic 199 (400-pole) leaves the range of double at R=20 mm";
    for (auto loader : {RotCoilData_loadRaw, RotCoilData_loadRawRecords})
        for (RotCoilErrorHandler hook : {recordingHook, throwingHook}) {
            RotCoilData rd;
            EXPECT_EQ(reportsOf([&] { loader(&rd, path.c_str(), kLength); }, hook),
                      std::vector<std::string>{message});
        }

    // Units at a radius where they overflow though the coefficients do not.
    RotCoilData rd;
    RotCoilData_alloc(&rd, 1, 300);
    rd.refr = 0.02;
    rd.length = kLength;
    rd.refp = 1;
    rd.refsk = 0;
    rd.pn[0][1] = 52.3;
    rd.pn[0][299] = 1e300;
    RotCoilData_toUnits(&rd);
    EXPECT_EQ(RotCoilData_findNonFinite(&rd).harmonic, -1);
    rd.refr = 10.0;
    RotCoilData_toUnits(&rd);
    EXPECT_EQ(reportsOf([&] { EXPECT_EQ(RotCoilData_checkFinite(&rd), 0); }),
              std::vector<std::string>{
                  "Units of harmonic 299 (600-pole) leave the range of double at R=10000 mm"});
    EXPECT_EQ(rd.u, nullptr);

    // The program stops with status 1 and leaves no file.
    const std::string run =
        "cd '" + dir.path() + "' && '" ROTCOIL_BINARY "' beyond.dat </dev/null >out.txt";
    const int status = system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = readFile(dir.file("out.txt"));
    EXPECT_NE(out.find("\nError: " + message + "\n"), std::string::npos) << out;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"beyond.dat", "out.txt"}));
}

// ---------------------------------------------------------------------------------------
// Inputs that are not regular files
// ---------------------------------------------------------------------------------------

// A FIFO without a writer, a folder and a device: each refused at once. The load runs on
// another thread, so that a load that blocks shows as a failure instead of a hang (it is
// then released by opening the FIFO for writing).
// Every place a number can sit is looked at: the coefficients of each part, the normal and
// the skew units of every data row, and the main field's row.
TEST(RecordRange, CheckFiniteLooksAtEveryCoefficientAndUnit)
{
    const int32_t nrows = 3, nharm = 5;
    struct Place {
        const char *name;
        bool units;     // a unit (u), else a coefficient (pn, ps)
        bool skew;      // the skew part
        bool mainRow;   // u's row 0, the integrated main field
        int32_t harmonic;
    };
    const Place places[] = {
        {"normal coefficient", false, false, false, 3},
        {"skew coefficient", false, true, false, 2},
        {"normal unit", true, false, false, 4},
        {"skew unit", true, true, false, 3},
        {"main field", true, false, true, 1},
    };
    for (const Place &p : places)
        for (int32_t row = 0; row < nrows; row += nrows - 1)
            for (const double bad : {INFINITY, -INFINITY, NAN}) {
                SCOPED_TRACE(testing::Message() << p.name << " row " << row << " " << bad);
                RotCoilData rd;
                ASSERT_TRUE(RotCoilData_make(&rd, nrows, nharm));
                rd.refr = 0.02;
                rd.length = kLength;
                rd.refp = 1;
                rd.refsk = 0;
                for (int32_t r = 0; r < nrows; r++)
                    for (int32_t n = 0; n < nharm; n++) {
                        rd.pn[r][n] = n == 1 ? 52.3 + r : 2.385e-3 * (n + 1);
                        rd.ps[r][n] = -1.19e-3 * (n + r + 1);
                    }
                ASSERT_EQ(RotCoilData_toUnits(&rd), 1);
                if (!p.units)
                    (p.skew ? rd.ps : rd.pn)[row][p.harmonic] = bad;
                else if (p.mainRow)
                    rd.u[0][row] = bad;
                else
                    rd.u[p.harmonic + 1][(p.skew ? nrows : 0) + row] = bad;
                const RotCoilRange range = RotCoilData_findNonFinite(&rd);
                EXPECT_EQ(range.harmonic, p.harmonic);
                EXPECT_EQ(range.units, p.units ? 1 : 0);
                EXPECT_EQ(reportsOf([&] { EXPECT_EQ(RotCoilData_checkFinite(&rd), 0); }).size(),
                          1u);
                EXPECT_EQ(rd.u, nullptr); // released
            }
}

// A units table read back at a radius where its coefficients overflow (units of a
// 400-pole at 1 mm: 1e-4 / 0.001^199) is refused, never returned with infinities.
TEST(RecordRange, AReloadedTableWhoseCoefficientsOverflowIsRefused)
{
    ScratchDir dir;
    std::string csv = "52.3,0\n0.5,0.25\n10000,0\n";
    for (int n = 2; n < 200; n++)
        csv += n == 199 ? "1.5,-0.75\n" : "0,0\n";
    writeFile(dir.file("m.datunits1mm.csv"), csv);
    RotCoilData rd;
    const std::string path = dir.file("m.datunits1mm.csv");
    int loaded = -1;
    EXPECT_EQ(reportsOf([&] { loaded = RotCoilData_load(&rd, path.c_str(), 0.001, kLength); }),
              std::vector<std::string>{"Coefficient of harmonic 199 (400-pole) leaves the range "
                                       "of double at R=1 mm"});
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(rd.u, nullptr);
    // At 50 mm the same table is finite (1e-4 / 0.05^199 is about 1e255) and loads.
    EXPECT_TRUE(reportsOf([&] { loaded = RotCoilData_load(&rd, path.c_str(), 0.05, kLength); })
                    .empty());
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(RotCoilData_findNonFinite(&rd).harmonic, -1);
    RotCoilData_free(&rd);
}

TEST(RecordInputs, NotRegularFilesAreRefusedAtOnce)
{
    ScratchDir dir;
    const std::string fifo = dir.file("pipe.dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.dat"));
    struct Case {
        std::string path;
        int loader; // 0 averaging, 1 per record, 2 units CSV
        std::string message;
    };
    std::vector<Case> cases;
    for (const std::string &path : {fifo, dir.file("folder.dat"), std::string("/dev/zero")}) {
        cases.push_back({path, 0, "Cannot open raw file '" + path + "': not a regular file"});
        cases.push_back({path, 1, "Cannot open raw file '" + path + "': not a regular file"});
        cases.push_back({path, 2, "Cannot open units file '" + path + "': not a regular file"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.loader));
        RotCoilData rd;
        auto load = std::async(std::launch::async, [&] {
            return reportsOf([&] {
                if (c.loader == 0)
                    RotCoilData_loadRaw(&rd, c.path.c_str(), kLength);
                else if (c.loader == 1)
                    RotCoilData_loadRawRecords(&rd, c.path.c_str(), kLength);
                else
                    RotCoilData_load(&rd, c.path.c_str(), 0.02, kLength);
            });
        });
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the load waits for a writer";
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(load.get(), std::vector<std::string>{c.message});
    }
}

// ---------------------------------------------------------------------------------------
// Allocations that fail
// ---------------------------------------------------------------------------------------

// Every allocation of an operation fails once in turn: each run either succeeds in full or
// reports "Out of memory" once and leaves nothing (LeakSanitizer checks the heap at exit),
// with a hook that returns and with one that does not.
struct MemoryCase {
    const char *name;
    bool (*run)(const ScratchDir &dir); // true when the operation produced its result
};

bool loadAverage(const ScratchDir &dir)
{
    RotCoilData rd;
    RotCoilData_loadRaw(&rd, dir.file("m.dat").c_str(), kLength);
    if (!rd.u)
        return false;
    RotCoilData_free(&rd);
    return true;
}

bool loadRecords(const ScratchDir &dir)
{
    RotCoilData rd;
    RotCoilData_loadRawRecords(&rd, dir.file("m.dat").c_str(), kLength);
    if (!rd.u)
        return false;
    RotCoilData_free(&rd);
    return true;
}

bool loadUnits(const ScratchDir &dir)
{
    RotCoilData rd;
    rd.u = nullptr;
    RotCoilData_load(&rd, dir.file("m.csv").c_str(), 0.02, kLength);
    if (!rd.u)
        return false;
    RotCoilData_free(&rd);
    return true;
}

TEST(RecordMemory, EveryAllocationFailsCleanly)
{
    if (!failalloc::reachesLibraries())
        GTEST_SKIP() << "allocation failures cannot reach shared libraries";
    ScratchDir dir;
    RawLayout layout;
    writeFile(dir.file("m.dat"), rawText(layout));
    writeFile(dir.file("m.csv"), "0.0617,0\n3.5,-1.25\n10000,0\n0.75,0.5\n\nnote\nnote\n");
    const MemoryCase cases[] = {
        {"averaging loader", loadAverage},
        {"per-record loader", loadRecords},
        {"units loader", loadUnits},
    };
    for (const MemoryCase &c : cases)
        for (RotCoilErrorHandler hook : {recordingHook, throwingHook}) {
            SCOPED_TRACE(std::string(c.name) + (hook == throwingHook ? ", stopping" : ""));
            const int64_t made = failalloc::eachAllocation(
                [&] {
                    bool done = false;
                    const auto messages = reportsOf([&] { done = c.run(dir); }, hook);
                    if (failalloc::failed()) {
                        EXPECT_FALSE(done);
                        EXPECT_EQ(messages, std::vector<std::string>{"Out of memory"});
                    } else {
                        EXPECT_TRUE(done);
                        EXPECT_TRUE(messages.empty());
                    }
                });
            EXPECT_GT(made, 3);
        }
}

// The self-checks hold a copy of the record and up to five files: each allocation of a
// check fails in turn, and a failed check leaves no file.
TEST(RecordMemory, SelfChecksFailCleanly)
{
    if (!failalloc::reachesLibraries())
        GTEST_SKIP() << "allocation failures cannot reach shared libraries";
    ScratchDir dir;
    WorkingDir cd(dir.path());
    RotCoilData rd;
    RotCoilData_alloc(&rd, 1, 40);
    rd.refr = 0.02;
    rd.length = kLength;
    rd.refp = 1;
    rd.refsk = 0;
    for (int n = 0; n < 40; n++)
        rd.pn[0][n] = std::ldexp(0.7, -n) * (n == 1 ? 50 : 1);
    RotCoilData_toUnits(&rd);
    for (auto check : {RotCoilData_testRotation, RotCoilData_testTranslation})
        for (RotCoilErrorHandler hook : {recordingHook, throwingHook}) {
            const int64_t made = failalloc::eachAllocation(
                [&] {
                    for (const std::string &name : filesIn("."))
                        std::filesystem::remove(name);
                    const auto messages = reportsOf([&] { check(rd); }, hook);
                    if (failalloc::failed()) {
                        ASSERT_EQ(messages.size(), 1u);
                        // A failed name copy inside OutputFile_open is a file not created.
                        EXPECT_TRUE(messages[0] == "Out of memory" ||
                                    messages[0].rfind("Cannot create output file '", 0) == 0)
                            << messages[0];
                        EXPECT_TRUE(filesIn(".").empty());
                    } else {
                        EXPECT_TRUE(messages.empty());
                        EXPECT_FALSE(filesIn(".").empty());
                    }
                });
            EXPECT_GT(made, 3);
        }
    RotCoilData_free(&rd);
}

// ---------------------------------------------------------------------------------------
// Writes that fail
// ---------------------------------------------------------------------------------------

// A file-size limit (with SIGXFSZ ignored, so that the write fails instead of killing the
// program) makes every self-check file fail once it passes 1 KiB: the check reports it and
// leaves the earlier result as it was.
TEST(RecordWrites, AFailedCheckKeepsTheEarlierFiles)
{
    ScratchDir dir;
    WorkingDir cd(dir.path());
    RotCoilData rd;
    RotCoilData_alloc(&rd, 1, 3);
    rd.refr = 0.02;
    rd.length = kLength;
    rd.refp = 1;
    rd.refsk = 0;
    rd.pn[0][1] = 52.3;
    rd.ps[0][2] = 0.0173;
    RotCoilData_toUnits(&rd);
    const std::vector<std::string> names = {"c_pn.csv", "c_ps.csv", "d_pn.csv", "d_ps.csv",
                                            "maxwell_test.csv", "rotation_test.csv",
                                            "translation_test.csv"};
    for (const std::string &name : names)
        writeFile(name, "earlier " + name + "\n");

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> messages;
    for (auto check : {RotCoilData_testRotation, RotCoilData_testTranslation,
                       RotCoilData_testMaxwell}) {
        const auto got = reportsOf([&] { check(rd); });
        messages.insert(messages.end(), got.begin(), got.end());
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);

    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Cannot write output file 'rotation_test.csv': File too large",
                            "Cannot write output file 'translation_test.csv': File too large",
                            "Cannot write output file 'maxwell_test.csv': File too large"}));
    EXPECT_EQ(filesIn("."), names); // no temporary file is left
    for (const std::string &name : names)
        EXPECT_EQ(readFile(name), "earlier " + name + "\n");
    RotCoilData_free(&rd);
}

} // namespace
