// The series table read back: by column name, the rows of each status taken or left, names
// as TextBuffer_csvField escaped them, gradient errors without a nominal main field, and
// every unusable table refused with its line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LatticeTestTools.h"
#include "lattice/Lattice.h"

using namespace latticetest;

namespace {

int parse(LatticeSeries *s, const std::string &text, int all, LatticeError *err)
{
    return LatticeSeries_parse(s, text.data(), text.size(), "series.csv", all, err);
}

TEST(LatticeSeries, TakesThePassRowsOrEveryAnalysedOneWithTheirNumbersAndNames)
{
    std::vector<Unit> units = twelveUnits();
    // A name that needs both the quotes and the spreadsheet guard, and one with a line end.
    units[1].name = "=PMQ, \"2\"";
    units[2].name = "PMQ\n3";
    units[3].status = "fail";
    units[4].status = "error";
    units[5].status = "superseded";
    units[6].b3 = -2.371;
    units[6].a3 = 0.917;
    const std::string text = seriesCsv(units);
    for (int all = 0; all < 2; all++) {
        LatticeSeries s;
        LatticeError err;
        ASSERT_EQ(parse(&s, text, all, &err), 1) << err.message;
        EXPECT_EQ(s.count, all ? 10 : 9);
        EXPECT_EQ(s.left, all ? 2 : 3);
        EXPECT_EQ(s.nharm, 4);
        EXPECT_EQ(s.fromMean, 0);
        EXPECT_STREQ(LatticeSeries_name(&s, 1), "=PMQ, \"2\"");
        EXPECT_STREQ(LatticeSeries_name(&s, 2), "PMQ\n3");
        EXPECT_EQ(LatticeSeries_find(&s, "PMQ_04"), all ? 3 : -1);
        const int32_t m = LatticeSeries_find(&s, "PMQ_07");
        ASSERT_GE(m, 0);
        // The table's ten digits, read back exactly as printed.
        char printed[40];
        snprintf(printed, sizeof printed, "%.10g", units[6].dev);
        EXPECT_EQ(s.magnets[m].mainDevRel, strtod(printed, nullptr));
        snprintf(printed, sizeof printed, "%.10g", units[6].yUm);
        EXPECT_EQ(s.magnets[m].offsetUm[1], strtod(printed, nullptr));
        EXPECT_EQ(LatticeSeries_units(&s, m)[2], -2.371);
        EXPECT_EQ(LatticeSeries_units(&s, m)[4 + 2], 0.917);
        EXPECT_EQ(s.magnets[m].line, 8 + 1); // one name spans two lines
        LatticeSeries_free(&s);
    }
}

TEST(LatticeSeries, WithoutANominalTheGradientErrorsComeFromTheMeanMainField)
{
    const std::vector<Unit> units = twelveUnits();
    LatticeSeries s;
    LatticeError err;
    ASSERT_EQ(parse(&s, seriesCsv(units, false), 0, &err), 1) << err.message;
    EXPECT_EQ(s.fromMean, 1);
    double mean = 0, meanDev = 0;
    for (const Unit &u : units)
        mean += 2.5 * (1 + u.dev) / units.size();
    for (int32_t m = 0; m < s.count; m++) {
        EXPECT_NEAR(s.magnets[m].mainDevRel, 2.5 * (1 + units[m].dev) / mean - 1, 1e-9);
        meanDev += s.magnets[m].mainDevRel / s.count;
    }
    EXPECT_NEAR(meanDev, 0, 1e-15);
    LatticeSeries_free(&s);
}

TEST(LatticeSeries, RefusesEveryUnusableTableWithItsLine)
{
    const std::string good = seriesCsv(twelveUnits());
    const struct {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"a missing column", replaced(good, "offset_y_um", "offset_z_um"),
         "series.csv:1: no column offset_y_um"},
        {"no quadrupole term", replaced(good, "b1,b2,b3,b4", "b1,c2,b3,b4"),
         "series.csv:1: no columns b1 and b2 of the harmonics"},
        {"a skew term missing", replaced(good, "a3,a4", "a3,x4"),
         "series.csv:1: no column a4 (the harmonics go up to b4)"},
        {"a bad number", replaced(good, ",10000,0,", ",10000,x,"),
         "series.csv:2: b3 of magnet 'PMQ_01': 'x' is not a finite number"},
        {"a main harmonic not 10000", replaced(good, ",10000,", ",9000,"),
         "series.csv:2: b2 of magnet 'PMQ_01' is 9000, not 10000: not a quadrupole's table"},
        {"a row cut short", good.substr(0, good.rfind(",0,0,") + 2) + "\n",
         "series.csv:13: 17 fields, the header has 19"},
        {"a name twice",
         good + good.substr(good.find("PMQ_03"), good.find("PMQ_04") - good.find("PMQ_03")),
         "series.csv:14: the magnet 'PMQ_03' is also on line 4"},
        {"a quote not closed", good + "\"PMQ_99,x\n",
         "series.csv:14: a quoted field is not closed"},
        {"an empty file", "", "series.csv: an empty file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LatticeSeries s;
        LatticeError err;
        ASSERT_EQ(parse(&s, c.text, 0, &err), 0);
        EXPECT_STREQ(err.message, c.message);
        EXPECT_EQ(err.kind, LATTICE_BAD_INPUT);
        EXPECT_EQ(s.magnets, nullptr);
    }
}

} // namespace
