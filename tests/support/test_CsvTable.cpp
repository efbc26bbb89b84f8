// Reading delimited text files into tables of string lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "support/CsvTable.h"
#include "support/Matrix.h"

namespace {

typedef std::vector<std::vector<std::string>> Rows;

class CsvTableFile : public ::testing::Test {
protected:
    std::string write(const std::string &bytes)
    {
        std::string path = dir + "/table.csv";
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }

    static Rows rows(CsvTable table)
    {
        Rows out;
        for (int32_t i = 0; i < CsvTable_count(table); i++) {
            std::vector<std::string> line;
            for (int32_t j = 0; j < StringList_count(table[i]); j++)
                line.emplace_back(table[i][j]);
            out.push_back(line);
        }
        return out;
    }

    testkit::ScratchDir scratch; // removed with the fixture

    const std::string &dir = scratch.path();
};

TEST_F(CsvTableFile, LinesBecomeRowsInFileOrder)
{
    const Rows three = {{"1", "2"}, {""}, {"3"}};
    const struct {
        const char *name;
        std::string bytes;
        const char *delimiter;
        Rows expected;
    } cases[] = {
        {"no final line end", "1,2\n\n3", ",", three},
        {"final line end", "1,2\n\n3\n", ",", three},
        {"CR LF line ends", "1,2\r\n\r\n3\r\n", ",", three},
        {"CR-only line ends", "1,2\r\r3\r", ",", three},
        {"NUL bytes end lines", std::string("1,2\0\0" "3", 6), ",", three},
        {"empty file", "", ",", {}},
        {"one line end", "\n", ",", {{""}}},
        {"fields kept as text", " 2.385 ,x,\n", ",", {{" 2.385 ", "x", ""}}},
        {"two-byte delimiter", "a::b:::c\n", "::", {{"a", "b", ":c"}}},
        {"empty delimiter keeps lines whole", "a,b\nc\n", "", {{"a,b"}, {"c"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CsvTable table = CsvTable_read(write(c.bytes).c_str(), c.delimiter);
        ASSERT_NE(table, nullptr);
        int32_t word = 0;
        memcpy(&word, reinterpret_cast<char *>(table) - 4, sizeof word);
        EXPECT_EQ(word, static_cast<int32_t>(c.expected.size())) << "count just before row 0";
        EXPECT_EQ(rows(table), c.expected);
        CsvTable_free(table);
    }
}

TEST_F(CsvTableFile, MissingFileOrDirectoryGivesNone)
{
    EXPECT_EQ(CsvTable_read((dir + "/absent.csv").c_str(), ","), nullptr);
    EXPECT_EQ(CsvTable_read(dir.c_str(), ","), nullptr);
    EXPECT_EQ(Matrix_readCsv(dir.c_str()), nullptr);
}

// The work array grows 1, 2, 3, 5, 7, 10, ...: counts on and just past its steps.
TEST_F(CsvTableFile, EveryLineArrivesOnceAndInOrder)
{
    for (int lines : {1, 2, 3, 4, 6, 11, 100}) {
        SCOPED_TRACE(lines);
        std::string bytes;
        for (int k = 0; k < lines; k++)
            bytes += std::to_string(k) + "," + std::to_string(k * 7 + 3) + "\n";
        CsvTable table = CsvTable_read(write(bytes).c_str(), ",");
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(CsvTable_count(table), lines);
        for (int k = 0; k < lines; k++) {
            ASSERT_EQ(StringList_count(table[k]), 2);
            EXPECT_EQ(std::string(table[k][0]), std::to_string(k));
            EXPECT_EQ(std::string(table[k][1]), std::to_string(k * 7 + 3));
        }
        CsvTable_free(table);
    }
}

}  // namespace
