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
    EXPECT_STREQ("Cannot open raw file '/nonexistent/m.dat'", outer.message);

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
