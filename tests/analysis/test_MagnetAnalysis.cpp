// The pipeline's two halves used on their own: analysing without writing, then writing into
// another folder, gives exactly the files processMagnet writes in the current directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/MagnetAnalysis.h"
#include "common/TestFiles.h"
#include "record/RawFixtures.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened comes back as an empty string, not as an error, so a result missing
// from one folder shows up as a difference from its non-empty twin.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(MagnetAnalysis, WriteIntoAFolderMatchesProcessMagnet)
{
    const fs::path raw = fs::path(ROTCOIL_SOURCE_DIR) / "examples/Vorna/Measurements/Raw coil data" /
                         "QUOLT-PMQ_0302_0002_001.dat";
    testkit::ScratchDir scratch;
    const fs::path root = scratch.path();
    fs::create_directories(root / "here");
    fs::create_directories(root / "there");
    const fs::path previous = fs::current_path();
    const Complex target = {-0.0, 0.376786308527953};
    const double length = 0.061859729043563;

    // The guard spans both halves, so the check for no messages further down covers processMagnet
    // as well as the separate calls.
    rawfix::HookGuard hook(rawfix::recordingHook);
    fs::current_path(root / "here");
    testing::internal::CaptureStdout();
    processMagnet(raw.c_str(), length, target);
    const std::string processLines = testing::internal::GetCapturedStdout();
    // Leaving `here` before the second half means that only the folder argument can bring its
    // files to `there`.
    fs::current_path(previous);

    MagnetAnalysis ma;
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, MagnetAnalysis_run(&ma, raw.c_str(), length, target));
    // Capture ends before the write, so the analysis alone must print everything processMagnet
    // prints.
    EXPECT_EQ(processLines, testing::internal::GetCapturedStdout());
    ASSERT_EQ(1, MagnetAnalysis_write(&ma, (root / "there").c_str()));
    MagnetAnalysis_free(&ma);
    EXPECT_TRUE(rawfix::hookMessages.empty());

    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(root / "here")) {
        const fs::path name = entry.path().filename();
        SCOPED_TRACE(name.string());
        EXPECT_EQ(slurp(entry.path()), slurp(root / "there" / name));
        files++;
    }
    // With an empty `here` the loop would compare nothing and pass; four is two radii, each as CSV
    // and TeX.
    EXPECT_EQ(4u, files);
}
