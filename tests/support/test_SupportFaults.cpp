// The support library under faults: writers on a full device and past a file-size limit
// report failure and leave an earlier file as it was; readers whose allocations fail give
// null, never a shorter result.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "common/FailingAlloc.h"
#include "support/CsvTable.h"
#include "support/DynArray.h"
#include "support/Matrix.h"
#include "support/Text.h"
#include "support/Vector.h"

namespace {

std::string slurp(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes += static_cast<char>(c);
    fclose(f);
    return bytes;
}

class SupportFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = Matrix_alloc(40, 30);
        for (int i = 0; i < 40; i++)
            for (int j = 0; j < 30; j++)
                m[i][j] = 2.385 * i - 0.173 * j + 1e-7 * i * j;
        v = Vector_alloc(1000);
        for (int i = 0; i < 1000; i++)
            v[i] = 0.0173 * i;
        DynArray_init(&arr, sizeof(double));
        for (int i = 0; i < 1000; i++)
            DynArray_push(&arr, &v[i]);
    }
    void TearDown() override
    {
        Matrix_free(m);
        Vector_free(v);
        DynArray_destroy(&arr);
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    testkit::ScratchDir scratch; // removed with the fixture
    const std::string &dir = scratch.path();
    Matrix m = nullptr;
    Vector v = nullptr;
    DynArray arr;
};

struct Writer {
    const char *name;
    std::function<int(const char *path)> write;
};

std::vector<Writer> writers(Matrix m, Vector v, const DynArray *arr)
{
    return {
        {"Matrix_writeCsv", [=](const char *p) { return Matrix_writeCsv(m, p); }},
        {"Matrix_writeText", [=](const char *p) { return Matrix_writeText(m, p, 0, "wt"); }},
        {"Matrix_writeText append",
         [=](const char *p) { return Matrix_writeText(m, p, 1, "at"); }},
        {"Matrix_writeBinary", [=](const char *p) { return Matrix_writeBinary(m, p); }},
        {"Vector_writeBinary", [=](const char *p) { return Vector_writeBinary(v, p); }},
        {"Vector_appendToFile",
         [=](const char *p) { return Vector_appendToFile(v, p, "%.16lg", ",", "[", "]\n"); }},
        {"DynArray_writeCompact", [=](const char *p) { return DynArray_writeCompact(arr, p); }},
    };
}

TEST_F(SupportFaults, WritersReportAFullDevice)
{
    for (const Writer &w : writers(m, v, &arr)) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.write("/dev/full"), 0);
        EXPECT_EQ(w.write(path("good").c_str()), 1);
    }
}

// Past a 4 KiB file-size limit (SIGXFSZ ignored, so that the write fails with EFBIG) every
// writer fails; one that replaces its file leaves the earlier one and no temporary file.
TEST_F(SupportFaults, AFailedWriteKeepsTheEarlierFile)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    for (const Writer &w : writers(m, v, &arr)) {
        SCOPED_TRACE(w.name);
        const std::string file = path("result");
        FILE *f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("earlier result\n", f);
        fclose(f);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int written = w.write(file.c_str());
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(written, 0);
        if (!std::strstr(w.name, "append") && !std::strstr(w.name, "ToFile")) {
            EXPECT_EQ(slurp(file), "earlier result\n"); // an append extends it in place
        }
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"result"});
    }
    signal(SIGXFSZ, savedSignal);
}

// A table is never cut short: with each allocation failing in turn the reader gives null
// or every line, and a line reader without memory says so (null before the end).
TEST_F(SupportFaults, ReadersGiveNullNeverAShorterResult)
{
    if (!failalloc::reachesLibraries())
        GTEST_SKIP() << "allocation failures cannot reach shared libraries";
    const std::string file = path("t.csv");
    std::string text;
    for (int i = 0; i < 12; i++)
        text += std::to_string(i) + ",2.385,-0.173," +
                std::string(static_cast<size_t>(i * 20), '7') + "\n"; // lines that grow
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    const int64_t made = failalloc::eachAllocation([&] {
        CsvTable table = CsvTable_read(file.c_str(), ",");
        if (failalloc::failed()) {
            EXPECT_EQ(table, nullptr);
        } else {
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(CsvTable_count(table), 12);
        }
        CsvTable_free(table);
    });
    EXPECT_GT(made, 12);

    // Without memory for the next line the reader stops before the end and says so.
    f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char *first = Text_readLine(f);
    free(first);
    failalloc::failAt(1);
    char *line = nullptr;
    while (!failalloc::failed() && (line = Text_readLine(f)) != nullptr)
        free(line);
    failalloc::failAt(0);
    EXPECT_EQ(line, nullptr);
    EXPECT_FALSE(feof(f));
    fclose(f);
}

} // namespace
