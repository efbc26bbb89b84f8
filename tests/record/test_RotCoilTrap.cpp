// The per-thread trap: reports diverted from the global hook, the loader's console lines
// silenced, nesting, and threads that do not see each other's traps.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "record/RawFixtures.h"
#include "record/RotCoilData.h"

using namespace rawfix;

TEST(RotCoilTrap, DivertsReportsAndSilencesTheLoader)
{
    HookGuard hook(recordingHook);
    hookMessages.clear();
    const uint64_t before = RotCoilData_reports();

    RotCoilTrap outer;
    RotCoilTrap_begin(&outer, 0);
    RotCoilData rd;
    testing::internal::CaptureStdout();
    RotCoilData_loadRaw(&rd, "/nonexistent/m.dat", 1.0);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, rd.u);
    RotCoilData_report("second %d", 2);
    EXPECT_EQ(2, outer.failed);
    EXPECT_STREQ("Cannot open raw file '/nonexistent/m.dat': No such file or directory", outer.message);

    // An inner trap takes the reports while it is set; the outer one gets them again after.
    RotCoilTrap inner;
    RotCoilTrap_begin(&inner, 1);
    testing::internal::CaptureStdout();
    RotCoilData_loadRaw(&rd, "/nonexistent/n.dat", 1.0);
    EXPECT_EQ("Loading raw file '/nonexistent/n.dat'\n", testing::internal::GetCapturedStdout());
    RotCoilTrap_end(&inner);
    EXPECT_EQ(1, inner.failed);
    RotCoilData_report("third");
    RotCoilTrap_end(&outer);
    EXPECT_EQ(3, outer.failed);

    EXPECT_TRUE(hookMessages.empty());
    EXPECT_EQ(before + 4, RotCoilData_reports());
    RotCoilData_report("to the hook");
    EXPECT_EQ(std::vector<std::string>{"to the hook"}, hookMessages);
}

TEST(RotCoilTrap, IsPerThread)
{
    HookGuard hook(recordingHook);
    hookMessages.clear();
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    uint64_t otherCount = 0;
    std::thread other([&] {
        const uint64_t start = RotCoilData_reports();
        RotCoilData_report("from the other thread");
        otherCount = RotCoilData_reports() - start;
    });
    other.join();
    RotCoilTrap_end(&trap);
    EXPECT_EQ(0, trap.failed);
    EXPECT_EQ(1u, otherCount);
    EXPECT_EQ(std::vector<std::string>{"from the other thread"}, hookMessages);
}

// Every operation that can fail tells its caller by its status: 1 when it went well, 0
// exactly when it has reported (the hook returned here), so that nobody counts reports.
TEST(RotCoilStatus, OneOnSuccessZeroAfterAReport)
{
    HookGuard hook(recordingHook);
    // A quadrupole with a little of every term, 40 terms: past the translation's fixed
    // table, where it still allocates nothing and fails only as its units conversion.
    auto make = [](int32_t nharm, double refr) {
        RotCoilData rd;
        EXPECT_TRUE(RotCoilData_make(&rd, 1, nharm));
        rd.refr = refr;
        rd.length = 0.0618;
        rd.refp = 1;
        rd.refsk = 0;
        for (int32_t n = 0; n < nharm; n++) {
            rd.pn[0][n] = n == 1 ? 52.37 : 1e-3 / (n + 1);
            rd.ps[0][n] = n == 1 ? 0.41 : -2e-4 / (n + 1);
        }
        return rd;
    };
    struct Case {
        const char *name;
        double refr; // a radius at or below 1e-10 m makes the conversions report
        int (*op)(RotCoilData *);
        int expected;
    };
    static double shift[2], angle;
    const Case cases[] = {
        {"toUnits", 0.0175, [](RotCoilData *rd) { return RotCoilData_toUnits(rd); }, 1},
        {"toUnits at no radius", 0, [](RotCoilData *rd) { return RotCoilData_toUnits(rd); }, 0},
        {"toSI", 0.0175, [](RotCoilData *rd) { return RotCoilData_toSI(rd); }, 1},
        {"toSI at no radius", 0, [](RotCoilData *rd) { return RotCoilData_toSI(rd); }, 0},
        {"rotate", 0.0175, [](RotCoilData *rd) { return RotCoilData_rotate(rd, 0.238); }, 1},
        {"align at no radius", 0,
         [](RotCoilData *rd) { return RotCoilData_align(rd, &angle, 0); }, 0},
        {"translate", 0.0175,
         [](RotCoilData *rd) { return RotCoilData_translate(rd, 2.3e-5, -4.1e-5); }, 1},
        {"translate at no radius", 0,
         [](RotCoilData *rd) { return RotCoilData_translate(rd, 2.3e-5, -4.1e-5); }, 0},
        {"centre", 0.0175,
         [](RotCoilData *rd) { return RotCoilData_centre(rd, 0, 0, shift, 0); }, 1},
        {"centre at no radius", 0,
         [](RotCoilData *rd) { return RotCoilData_centre(rd, 0, 0, shift, 0); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RotCoilData rd = make(40, c.refr);
        hookMessages.clear();
        const int status = c.op(&rd);
        EXPECT_EQ(c.expected, status);
        EXPECT_EQ(c.expected ? 0u : 1u, hookMessages.size());
        RotCoilData_release(&rd);
    }
    // Missing matrices: reported, and 0.
    RotCoilData empty{};
    empty.refr = 0.0175;
    hookMessages.clear();
    EXPECT_EQ(0, RotCoilData_toUnits(&empty));
    EXPECT_EQ(0, RotCoilData_toSI(&empty));
    EXPECT_EQ(6u, hookMessages.size());
}
