// The optics table reader: MAD-X's TFS in any column order with extra columns, quoted
// strings and every line-end style; and every malformed table refused with its file, line
// and reason.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LatticeTestTools.h"
#include "lattice/Lattice.h"

using namespace latticetest;

namespace {

TEST(TwissTable, ReadsColumnsByNameWithExtraColumnsQuotedStringsAndAnyLineEnds)
{
    // Columns shuffled among extra ones, a name with a blank, comments, blank lines, a
    // string header value, tabs between fields.
    const std::string base =
        "@ TITLE            %08s \"a title\"\n"
        "# a comment\n"
        "@ Q2               %le 2.80603\n"
        "@ Q1               %le 3.40359\n"
        "@ NPART            %d 7\n"
        "\n"
        "* K1L NAME X MUY S BETY L ALFY KEYWORD DX BETX MUX ALFX\n"
        "$ %le %s %le %le %le %le %le %le %s %le %le %le %le\n"
        " 0 \"RING$START\" 0 0 0 2.8 0 0.31 \"MARKER\" 0 7.41 0 -1.2\n"
        " 0.47 \"QF 1\" 1e-9 0.0123 0 2.85 0 0.29\t\"QUADRUPOLE\" 0.1 7.42 0.01 -1.1\n"
        " -0.43 \"QD.1\" 0 0.1 2.3 8.53 0 -0.4 \"quadrupole\" 0 2.27 0.12 0.5\n";
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        std::string text = base;
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += eol.size())
            text.replace(at, 1, eol);
        TwissTable t;
        LatticeError err;
        ASSERT_EQ(TwissTable_parse(&t, text.data(), text.size(), "t.tfs", 1, &err), 1)
            << err.message;
        ASSERT_EQ(t.count, 3);
        EXPECT_EQ(t.q1, 3.40359);
        EXPECT_EQ(t.q2, 2.80603);
        EXPECT_STREQ(TwissTable_name(&t, 1), "QF 1");
        EXPECT_EQ(t.rows[0].quadrupole, 0);
        EXPECT_EQ(t.rows[1].quadrupole, 1);
        EXPECT_EQ(t.rows[2].quadrupole, 1); // the keyword in any letter case
        const TwissRow &qd = t.rows[2];
        EXPECT_EQ(qd.line, 11);
        EXPECT_EQ(qd.k1l, -0.43);
        EXPECT_EQ(qd.s, 2.3);
        EXPECT_EQ(qd.betx, 2.27);
        EXPECT_EQ(qd.alfx, 0.5);
        EXPECT_EQ(qd.mux, 0.12);
        EXPECT_EQ(qd.bety, 8.53);
        EXPECT_EQ(qd.alfy, -0.4);
        EXPECT_EQ(qd.muy, 0.1);
        TwissTable_free(&t);
    }
}

TEST(TwissTable, ATransferLineNeedsNoTunes)
{
    const std::string text = replaced(replaced(Fodo().tfs(), "@ Q1               %le ", "@ X %le "),
                                      "@ Q2               %le ", "@ Y %le ");
    TwissTable t;
    LatticeError err;
    EXPECT_EQ(TwissTable_parse(&t, text.data(), text.size(), "line.tfs", 1, &err), 0);
    EXPECT_STREQ(err.message, "line.tfs:4: no tune Q1 in the header (a ring needs both; a "
                              "transfer line is read with --line)");
    EXPECT_EQ(err.kind, LATTICE_BAD_TABLE);
    ASSERT_EQ(TwissTable_parse(&t, text.data(), text.size(), "line.tfs", 0, &err), 1)
        << err.message;
    EXPECT_TRUE(std::isnan(t.q1));
    TwissTable_free(&t);
}

struct Damage {
    const char *what;
    std::string from, to; // the change to the good table
    const char *message;  // what follows "t.tfs:"
};

TEST(TwissTable, RefusesEveryMalformedTableWithItsLineAndReason)
{
    const std::string good = Fodo().tfs("3.1", "2.7");
    // Line 4 is the column line, 5 the types, 6 the start marker, 7 QF.1, 8 D.1a, 9 QD.1.
    const Damage damages[] = {
        {"a missing column", "MUY K1L\n", "MUY KL\n", "4: no column K1L"},
        {"a column named twice", "* NAME KEYWORD S L", "* NAME KEYWORD S s",
         "4: the column s is named twice"},
        {"a bad number", "\"QF.1\" \"QUADRUPOLE\" 0 0", "\"QF.1\" \"QUADRUPOLE\" 0 0x",
         "7: L: '0x' is not a finite number"},
        {"a number that is not finite", "\"QF.1\" \"QUADRUPOLE\" 0 0",
         "\"QF.1\" \"QUADRUPOLE\" 0 nan", "7: L: 'nan' is not a finite number"},
        {"no tune", "@ Q2               %le 2.7\n", "",
         "3: no tune Q2 in the header (a ring needs both; a transfer line is read with --line)"},
        {"a tune that is not a number", "%le 2.7", "%le 2.7.1",
         "3: header line 'Q2': '2.7.1' is not a number"},
        {"a tune of a string type", "Q1               %le 3.1", "Q1 %s \"3.1\"",
         "2: the tune Q1 is not a finite number"},
        {"a type line of fewer fields", "%le %le %le %le %le\n", "%le %le %le %le\n",
         "5: the type line has 10 fields, the column line 4 has 11"},
        {"a type line of more fields", "%le %le %le %le %le\n", "%le %le %le %le %le %le\n",
         "5: the type line has more fields than the 11 columns of line 4"},
        {"a string type for a number", "$ %s %s %le", "$ %s %s %s",
         "5: the column S has a string type"},
        {"a number type for a string", "$ %s %s", "$ %s %le",
         "5: the column KEYWORD has a number type"},
        {"an unknown type", "$ %s %s %le", "$ %s %s %q", "5: unknown type '%q' of column 3"},
        {"a string not closed", "\"QF.1\" \"QUADRUPOLE\"", "\"QF.1\" \"QUADRUPOLE",
         "7: a string not closed"},
        {"a row of fewer fields", "\"QD.1\" \"QUADRUPOLE\" 2.3 0", "\"QD.1\" \"QUADRUPOLE\" 2.3",
         "9: 10 fields, the column line 4 has 11"},
        {"a control byte in a name", "\"QD.1\"", "\"QD\t1\"",
         "9: a string holds a control character"},
        {"a quote in a name", "\"QD.1\"", "QD\"1", "9: a name holds a quote"},
        {"BETX not positive", "\"QF.1\" \"QUADRUPOLE\" 0 0 ", "\"QF.1\" \"QUADRUPOLE\" 0 0 -",
         "7: BETX is not positive"},
        {"S decreasing", "\"QD.1\" \"QUADRUPOLE\" 2.3", "\"QD.1\" \"QUADRUPOLE\" 2.2",
         "9: S decreases from the row of line 8"},
        {"rows before the column line", "* NAME", "\"X\" \"MARKER\" 0 0 1 0 0 1 0 0 0\n* NAME",
         "4: a row before the column line"},
        {"a header without its value", "@ NAME             %05s \"TWISS\"", "@ NAME %05s",
         "1: header line 'NAME' without a value"},
        {"a tune on a half integer", "%le 2.7\n", "%le 2.5\n",
         "4: the tune Q2 = 2.5 sits on an integer or half-integer resonance"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        const std::string text = replaced(good, d.from, d.to);
        TwissTable t;
        LatticeError err;
        ASSERT_EQ(TwissTable_parse(&t, text.data(), text.size(), "t.tfs", 1, &err), 0);
        EXPECT_EQ(std::string(err.message), std::string("t.tfs:") + d.message);
        EXPECT_EQ(err.kind, LATTICE_BAD_TABLE);
        EXPECT_EQ(t.rows, nullptr);
    }
}

TEST(TwissTable, RefusesPhasesOfMoreThanATurnAndDecreasingPhases)
{
    // The tune of the header smaller than the phase of the table's last row.
    const Fodo fodo;
    char q[40];
    snprintf(q, sizeof q, "%.15g", fodo.tune(0) - 0.01);
    const std::string text = fodo.tfs(q, "2.7");
    TwissTable t;
    LatticeError err;
    ASSERT_EQ(TwissTable_parse(&t, text.data(), text.size(), "t.tfs", 1, &err), 0);
    EXPECT_NE(std::string(err.message).find("t.tfs:30: MUX spans "), std::string::npos)
        << err.message;
    EXPECT_NE(std::string(err.message).find(" turns, more than the tune Q1"), std::string::npos);
    // A transfer line has no turn, but its phases only grow: D.1b's below QD.1's.
    std::vector<Fodo::Row> rows = fodo.rows();
    rows[4].mux = rows[3].mux - 1e-9;
    const std::string back = Fodo::write(rows, "3.1", "2.7");
    ASSERT_EQ(TwissTable_parse(&t, back.data(), back.size(), "t.tfs", 0, &err), 0);
    EXPECT_STREQ(err.message, "t.tfs:10: MUX decreases from the row of line 9");
}

TEST(TwissTable, AnEmptyOrHeaderOnlyTableIsRefused)
{
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"", "t.tfs:0: no column line"},
        {"@ Q1 %le 3.1\n", "t.tfs:1: no column line"},
        {"* NAME KEYWORD S L BETX ALFX MUX BETY ALFY MUY K1L\n", "t.tfs:1: no type line"},
        {"* NAME KEYWORD S L BETX ALFX MUX BETY ALFY MUY K1L\n$ %s %s %le %le %le %le %le %le %le "
         "%le %le\n",
         "t.tfs:2: no rows"},
    };
    for (const auto &c : cases) {
        TwissTable t;
        LatticeError err;
        ASSERT_EQ(TwissTable_parse(&t, c.text.data(), c.text.size(), "t.tfs", 0, &err), 0);
        EXPECT_STREQ(err.message, c.message);
    }
}

} // namespace
