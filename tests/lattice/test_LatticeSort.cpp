// The sort's arithmetic: the objective it updates exchange by exchange stays that of the
// sums over every row, the Gram matrices are those sums' quadratic forms, the annealing
// lowers the objective and gives the same result for the same seed; the slots a pattern
// picks, and the names MAD-X selects them by.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "LatticeTestTools.h"
#include "lattice/Lattice.h"
#include "lattice/detail/LatticeModel.h"
#include "lattice/detail/LatticeRandom.h"

using namespace latticetest;

namespace {

// A FODO ring of 6 cells (12 slots) and 12 magnets plus 3 spares, read as the program does.
class SortFixture : public testing::Test {
protected:
    TwissTable twiss{};
    LatticeSeries series{};
    LatticeSlots slots{};
    LatticeError err;
    LatticeWeights weights = {1.0, 0.7};

    void read(int32_t line)
    {
        const std::string tfs = Fodo().tfs();
        ASSERT_EQ(TwissTable_parse(&twiss, tfs.data(), tfs.size(), "ring.tfs", !line, &err), 1)
            << err.message;
        std::vector<Unit> units = twelveUnits();
        for (int k = 0; k < 3; k++)
            units.push_back({"SPARE_" + std::to_string(k), 2.9e-3 * (k - 1), 41.0 * k, -13.0, 0});
        const std::string csv = seriesCsv(units);
        ASSERT_EQ(LatticeSeries_parse(&series, csv.data(), csv.size(), "s.csv", 0, &err), 1)
            << err.message;
        ASSERT_EQ(LatticeSlots_select(&slots, &twiss, "^q", &err), 1) << err.message;
    }
    void TearDown() override
    {
        LatticeSlots_free(&slots);
        LatticeSeries_free(&series);
        TwissTable_free(&twiss);
    }
};

TEST_F(SortFixture, TheUpdatedObjectiveStaysThatOfTheSumsOverEveryRow)
{
    for (int32_t line = 0; line < 2; line++) {
        SCOPED_TRACE(line ? "line" : "ring");
        TearDown();
        read(line);
        LatticeModel model;
        ASSERT_EQ(LatticeModel_build(&model, &twiss, &slots, line, &err), 1);
        std::vector<int32_t> perm(series.count);
        std::iota(perm.begin(), perm.end(), 0);
        LatticeAnneal a;
        ASSERT_EQ(LatticeAnneal_begin(&a, &model, &series, perm.data(), &weights, &err), 1);
        LatticeRandom r;
        LatticeRandom_seed(&r, 2385, 7);
        for (int step = 0; step < 400; step++) {
            const int32_t j = static_cast<int32_t>(LatticeRandom_below(&r, slots.count));
            int32_t p = static_cast<int32_t>(LatticeRandom_below(&r, series.count - 1));
            p += p >= j;
            const double predicted = LatticeAnneal_try(&a, j, p);
            LatticeAnneal_apply(&a, j, p);
            ASSERT_NEAR(a.objective, predicted, 1e-12 * predicted);
        }
        // The sums of every row for the assignment reached, figure by figure: the updated
        // mean squares agree to rounding (400 updates of terms of similar size).
        LatticeFigures f;
        ASSERT_EQ(LatticeModel_figures(&model, &series, a.perm, &weights, &f, nullptr, &err), 1);
        for (int32_t k = 0; k < LATTICE_FIGURES; k++) {
            const double toFigure = k < LATTICE_ORBIT_X ? 1e2 : 1e3;
            EXPECT_NEAR(sqrt(a.q[k]) * toFigure, f.rms[k], 1e-9 * f.rms[k]) << k;
        }
        EXPECT_NEAR(a.objective, f.objective, 1e-9 * f.objective);
        LatticeAnneal_end(&a);
        LatticeModel_free(&model);
    }
}

TEST_F(SortFixture, AnnealingLowersTheObjectiveAndTheSameSeedGivesTheSameAssignment)
{
    read(0);
    LatticeModel model;
    ASSERT_EQ(LatticeModel_build(&model, &twiss, &slots, 0, &err), 1);
    std::vector<int32_t> start(series.count);
    std::iota(start.begin(), start.end(), 0);
    LatticeFigures before, after;
    ASSERT_EQ(LatticeModel_figures(&model, &series, start.data(), &weights, &before, nullptr, &err),
              1);
    std::vector<int32_t> first = start, again = start, other = start;
    ASSERT_EQ(LatticeModel_sort(&model, &series, first.data(), &weights, 11, &err), 1);
    ASSERT_EQ(LatticeModel_sort(&model, &series, again.data(), &weights, 11, &err), 1);
    ASSERT_EQ(LatticeModel_sort(&model, &series, other.data(), &weights, 12, &err), 1);
    EXPECT_EQ(first, again);
    std::vector<int32_t> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, start); // a permutation: every magnet once
    ASSERT_EQ(LatticeModel_figures(&model, &series, first.data(), &weights, &after, nullptr, &err),
              1);
    EXPECT_LT(after.objective, 0.5 * before.objective);
    // No single exchange from the result lowers it: the final descent ran to its end.
    LatticeAnneal a;
    ASSERT_EQ(LatticeAnneal_begin(&a, &model, &series, first.data(), &weights, &err), 1);
    for (int32_t j = 0; j < slots.count; j++)
        for (int32_t p = j + 1; p < series.count; p++)
            EXPECT_GE(LatticeAnneal_try(&a, j, p), a.objective * (1 - 1e-9)) << j << " " << p;
    LatticeAnneal_end(&a);
    LatticeModel_free(&model);
}

TEST(LatticeSlots, PicksQuadrupolesByPatternAndRefusesWhatMadxCouldNotSelect)
{
    std::vector<Fodo::Row> rows = Fodo().rows();
    rows[2].keyword = "SEXTUPOLE"; // D.1a: a name that matches, not a quadrupole
    rows[2].name = "QS.1";
    const std::string tfs = Fodo::write(rows, "3.1", "2.7");
    TwissTable t;
    LatticeError err;
    ASSERT_EQ(TwissTable_parse(&t, tfs.data(), tfs.size(), "t.tfs", 0, &err), 1) << err.message;
    LatticeSlots s;
    ASSERT_EQ(LatticeSlots_select(&s, &t, "^q[fs]\\.", &err), 1) << err.message;
    ASSERT_EQ(s.count, 6);
    EXPECT_STREQ(TwissTable_name(&t, s.row[0]), "QF.1");
    char name[64];
    EXPECT_STREQ(LatticeSlots_madxName(&t, s.row[5], name, sizeof name), "qf.6");
    LatticeSlots_free(&s);
    EXPECT_EQ(LatticeSlots_select(&s, &t, "(", &err), 0);
    EXPECT_EQ(err.kind, LATTICE_BAD_REQUEST);
    EXPECT_EQ(LatticeSlots_select(&s, &t, "^QS", &err), 0);
    EXPECT_STREQ(err.message, "--slots '^QS' matches no QUADRUPOLE of 't.tfs'");
    TwissTable_free(&t);

    // MAD-X's own tables name an occurrence "<name>:<k>": two of one name are one element
    // to its SELECT; and a slot without strength takes no magnet's errors.
    rows = Fodo().rows();
    rows[1].name = "QF:1";
    rows[5].name = "qf:2";
    const struct {
        std::vector<Fodo::Row> rows;
        const char *message;
    } cases[] = {
        {rows, "t.tfs:11: the slot qf:2 has the name of the slot on line 7: MAD-X would give "
               "both one magnet's errors"},
        {Fodo().rows(), "t.tfs:9: the slot QD.1 has K1L = 0: no strength to give a magnet"},
    };
    std::vector<Fodo::Row> weak = Fodo().rows();
    weak[3].k1l = 0;
    for (int c = 0; c < 2; c++) {
        const std::string text = Fodo::write(c ? weak : cases[0].rows, "3.1", "2.7");
        ASSERT_EQ(TwissTable_parse(&t, text.data(), text.size(), "t.tfs", 0, &err), 1);
        EXPECT_EQ(LatticeSlots_select(&s, &t, "^q", &err), 0);
        EXPECT_STREQ(err.message, cases[c].message);
        EXPECT_EQ(err.kind, LATTICE_BAD_TABLE);
        TwissTable_free(&t);
    }
}

} // namespace
