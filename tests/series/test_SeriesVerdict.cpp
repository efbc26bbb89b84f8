// The series' judgement as data, checked on series built in memory: every kind of limit at
// its boundary with both signs, the tolerance file's own bounds, the derived quantities'
// signs, the failed checks as text, the exit status, the table radius, and names that must
// be escaped in every file.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SeriesTestTools.h"
#include "series/Series.h"

using namespace rawfix;
using namespace reporttest;
using namespace seriestest;

namespace {

constexpr int32_t kTerms = 4; // b1..b4, a1..a4; the main harmonic is b2

// A series of magnets whose numbers are set directly, as the analysis would leave them.
struct MemorySeries {
    Series s;
    std::vector<std::string> paths;

    explicit MemorySeries(int32_t count)
    {
        memset(&s, 0, sizeof s);
        s.count = count;
        s.nharm = kTerms;
        s.mainIndex = 1;
        s.radiusMm = 10;
        s.magnets = static_cast<SeriesMagnet *>(calloc(static_cast<size_t>(count), sizeof *s.magnets));
        paths.resize(static_cast<size_t>(count));
        for (int32_t j = 0; j < count; j++) {
            SeriesMagnet *m = &s.magnets[j];
            char name[16];
            snprintf(name, sizeof name, "m%d", static_cast<int>(j + 1));
            m->name = strdup(name);
            paths[static_cast<size_t>(j)] = name;
            paths[static_cast<size_t>(j)] += ".dat";
            m->path = paths[static_cast<size_t>(j)].c_str();
            m->records = 5;
            m->nharm = kTerms;
            m->mainIndex = 1;
            m->main = 2.87;
            m->units = static_cast<double *>(calloc(2 * kTerms, sizeof(double)));
            m->units[1] = 10000;
        }
    }
    ~MemorySeries() { Series_free(&s); }
    SeriesMagnet &operator[](int32_t j) { return s.magnets[j]; }
};

SeriesTolerances noLimits()
{
    SeriesTolerances tol;
    SeriesTolerances_clear(&tol);
    return tol;
}

// Judges and gives magnet 0's status (the one every case below moves) and the series'.
struct Judged {
    int32_t magnet;
    int32_t seriesFailed;
};

Judged judge(MemorySeries &ms, const SeriesTolerances &tol)
{
    EXPECT_EQ(Series_judge(&ms.s, &tol), 1);
    return Judged{ms[0].status, ms.s.seriesFailed};
}

// At every kind of limit the value itself passes and the next double beyond it fails, on
// both sides of zero: a check written as < instead of <=, or on the value instead of its
// size, fails here.
TEST(SeriesVerdict, EachLimitHoldsAtItsValueAndFailsOneDoubleBeyond)
{
    struct Case {
        const char *name;
        // Sets up the series so that the checked quantity is q (signed), and sets the limit.
        void (*set)(MemorySeries &, SeriesTolerances &, double q, double limit);
        bool seriesCheck; // the failure shows in the series' checks, not the magnet's
        // What the check compares with its limit, in the units of the limit; null: |q|.
        double (*compared)(const SeriesMagnet *, const SeriesTolerances *);
    };
    const Case cases[] = {
        {"b3 max",
         [](MemorySeries &ms, SeriesTolerances &tol, double q, double limit) {
             ms[0].units[2] = q;
             tol.fallback.max = limit;
         },
         false, nullptr},
        {"a4 max named",
         [](MemorySeries &ms, SeriesTolerances &tol, double q, double limit) {
             ms[0].units[kTerms + 3] = q;
             tol.named = static_cast<SeriesNamedLimits *>(malloc(sizeof *tol.named));
             tol.named[0] = SeriesNamedLimits{1, 4, 1, {limit, SERIES_NO_LIMIT, SERIES_NO_LIMIT}};
             tol.nnamed = 1;
         },
         false, nullptr},
        {"b3 systematic",
         [](MemorySeries &ms, SeriesTolerances &tol, double q, double limit) {
             for (int32_t j = 0; j < ms.s.count; j++)
                 ms[j].units[2] = q; // the mean is q exactly, the spread 0
             tol.fallback.systematic = limit;
         },
         true, nullptr},
        {"main relative",
         [](MemorySeries &ms, SeriesTolerances &tol, double q, double limit) {
             // Nominal 1 and a deviation of a power of two: main - nominal is exact.
             tol.hasNominal = 1;
             tol.nominal = 1.0;
             ms[0].main = 1.0 + q;
             tol.relative = limit;
         },
         false,
         [](const SeriesMagnet *m, const SeriesTolerances *tol) {
             return fabs(SeriesMagnet_mainDeviation(m, tol));
         }},
        {"roll",
         [](MemorySeries &ms, SeriesTolerances &tol, double q, double limit) {
             ms[0].angle = q;
             tol.maxRollMrad = limit;
         },
         false,
         [](const SeriesMagnet *m, const SeriesTolerances *) {
             return fabs(SeriesMagnet_rollMrad(m));
         }},
        {"centre",
         [](MemorySeries &ms, SeriesTolerances &tol, double q, double limit) {
             ms[0].shift[0] = q;
             tol.maxOffsetUm = limit;
         },
         false,
         [](const SeriesMagnet *m, const SeriesTolerances *) {
             return SeriesMagnet_offsetTotalUm(m);
         }},
    };
    for (const Case &c : cases)
        for (const double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << c.name << (sign > 0 ? " +" : " -"));
            const double q = sign * 0.0078125; // 2^-7
            // The limit applies to what the check compares: the quantity in the table's
            // units, which each case's own function gives.
            double shown = 0;
            {
                MemorySeries probe(2);
                SeriesTolerances tol = noLimits();
                c.set(probe, tol, q, 1e300);
                shown = c.compared ? c.compared(&probe[0], &tol) : fabs(q);
                SeriesTolerances_free(&tol);
            }
            for (const bool beyond : {false, true}) {
                MemorySeries ms(2);
                SeriesTolerances tol = noLimits();
                c.set(ms, tol, q, beyond ? nextafter(shown, 0.0) : shown);
                const Judged j = judge(ms, tol);
                if (c.seriesCheck) {
                    EXPECT_EQ(j.seriesFailed, beyond ? 1 : 0);
                    EXPECT_EQ(Series_exitStatus(&ms.s, 1), beyond ? 3 : 0);
                } else {
                    EXPECT_EQ(j.magnet, beyond ? SERIES_FAIL : SERIES_PASS);
                }
                SeriesTolerances_free(&tol);
            }
        }
}

// The random limit is on the spread, which has no sign: at the spread it passes.
TEST(SeriesVerdict, RandomLimitHoldsAtTheSpread)
{
    MemorySeries ms(3);
    const double values[3] = {-1.25, 0.5, 2.0};
    for (int32_t j = 0; j < 3; j++)
        ms[j].units[kTerms + 2] = values[j];
    SeriesTolerances tol = noLimits();
    const double spread = RotCoilStats_compute(values, 3).spread;
    tol.fallback.random = spread;
    EXPECT_EQ(judge(ms, tol).seriesFailed, 0);
    tol.fallback.random = nextafter(spread, 0.0);
    EXPECT_EQ(judge(ms, tol).seriesFailed, 1);
    TextBuffer text;
    TextBuffer_init(&text);
    Series_failedText(&ms.s, ";", &text);
    EXPECT_STREQ(TextBuffer_text(&text), "a3.random");
    TextBuffer_free(&text);
}

// The deviation is (main - nominal) / |nominal|: a main field weaker than a negative
// nominal deviates by a positive amount, as one weaker than a positive nominal by a
// negative one.
TEST(SeriesVerdict, MainDeviationKeepsItsSignWithANegativeNominal)
{
    SeriesTolerances tol = noLimits();
    tol.hasNominal = 1;
    SeriesMagnet m{};
    const struct {
        double nominal, main, deviation;
    } cases[] = {{2.5, 2.4, -0.04}, {-2.5, -2.4, 0.04}, {-2.5, -2.6, -0.04}, {2.5, 2.6, 0.04}};
    for (const auto &c : cases) {
        tol.nominal = c.nominal;
        m.main = c.main;
        EXPECT_NEAR(SeriesMagnet_mainDeviation(&m, &tol), c.deviation, 1e-15)
            << c.nominal << " " << c.main;
    }
}

// The checks come back as text only where they are printed, in one order; an error keeps
// its message apart from any check.
TEST(SeriesVerdict, FailedChecksAsTextAndTheConsoleVerdict)
{
    MemorySeries ms(3);
    ms[0].units[2] = 3.5;           // b3
    ms[0].units[kTerms + 4 - 1] = -6; // a4
    ms[0].angle = -3e-3;            // 3 mrad
    ms[1].shift[1] = 60e-6;
    free(ms[2].units);
    ms[2].units = nullptr;
    ms[2].status = SERIES_ERROR;
    ms[2].message = strdup("Cannot open raw file 'm3.dat'");
    SeriesTolerances tol = noLimits();
    tol.fallback.max = 3;
    tol.maxRollMrad = 2;
    tol.maxOffsetUm = 50;
    ASSERT_EQ(Series_judge(&ms.s, &tol), 1);
    TextBuffer text;
    TextBuffer_init(&text);
    Series_formatVerdict(&ms.s, &text);
    EXPECT_STREQ(TextBuffer_text(&text), "m1: fail (b3.max, a4.max, roll)\n"
                                         "m2: fail (centre)\n"
                                         "m3: error: Cannot open raw file 'm3.dat'\n"
                                         "3 magnets: 0 pass, 2 fail, 1 error\n");
    TextBuffer_clear(&text);
    SeriesMagnet_failedText(&ms[0], kTerms, ";", &text);
    EXPECT_STREQ(TextBuffer_text(&text), "b3.max;a4.max;roll");
    TextBuffer_free(&text);
    EXPECT_EQ(Series_exitStatus(&ms.s, 1), 1); // an error outweighs the failures
}

TEST(SeriesVerdict, ExitStatusAndTableRadius)
{
    MemorySeries ms(1);
    SeriesTolerances tol = noLimits();
    ASSERT_EQ(Series_judge(&ms.s, &tol), 1);
    EXPECT_EQ(Series_exitStatus(&ms.s, 1), 0);
    EXPECT_EQ(Series_exitStatus(&ms.s, 0), 1); // files not written

    const struct {
        double fileRadius; // 0: the file sets none
        int32_t given;
        double asked, expected;
    } cases[] = {{0, 0, 0, SERIES_DEFAULT_RADIUS_MM},
                 {17.5, 0, 0, 17.5},
                 {0, 1, 12.5, 12.5},
                 {17.5, 1, 17.5, 17.5},
                 {17.5, 1, 12.5, 12.5}};
    for (const auto &c : cases) {
        tol.radiusMm = c.fileRadius;
        double radius = -1;
        EXPECT_EQ(Series_tableRadius(&tol, c.given, c.asked, &radius), 1);
        EXPECT_EQ(radius, c.expected);
    }
    // Limits given at 17.5 mm and a table at 12.5 mm: each part's limit scales as its units,
    // by (12.5/17.5)^(n - m) with m the main harmonic's index (b2: 1); the main field, the
    // centre and the roll do not.
    tol.radiusMm = 17.5;
    tol.fallback = {2.385, 0.5, 0.25};
    SeriesLimits b3 = SeriesTolerances_limits(&tol, 0, 2, 1);
    const SeriesLimits a6 = SeriesTolerances_limits(&tol, 1, 5, 1);
    EXPECT_DOUBLE_EQ(b3.max, 2.385 * (12.5 / 17.5));
    EXPECT_DOUBLE_EQ(b3.systematic, 0.5 * (12.5 / 17.5));
    EXPECT_DOUBLE_EQ(a6.random, 0.25 * pow(12.5 / 17.5, 4));
    EXPECT_DOUBLE_EQ(SeriesTolerances_limits(&tol, 0, 0, 1).max, 2.385 * (17.5 / 12.5));
    tol.tableRadiusMm = 17.5;
    b3 = SeriesTolerances_limits(&tol, 0, 2, 1);
    EXPECT_EQ(b3.max, 2.385); // at the file's own radius, as given
}

// A name with every character that means something in CSV or HTML: the table quotes the
// field and doubles its quote, the page escapes each of them.
TEST(SeriesVerdict, NamesAreEscapedInTheTableAndThePage)
{
    ScratchDir dir;
    MemorySeries ms(1);
    free(ms[0].name);
    ms[0].name = strdup("Q&A \"7\", <x>");
    SeriesTolerances tol = noLimits();
    ASSERT_EQ(Series_judge(&ms.s, &tol), 1);
    ASSERT_EQ(Series_write(&ms.s, &tol, dir.path().c_str()), 1);
    const std::string csv = readFile(dir.file("series.csv"));
    EXPECT_NE(csv.find("\n\"Q&A \"\"7\"\", <x>\",m1.dat,pass,"), std::string::npos) << csv;
    EXPECT_EQ(readTable(dir.file("series.csv"))[0].at("magnet"), "Q&A \"7\", <x>");
    const std::string html = readFile(dir.file("series.html"));
    EXPECT_NE(html.find("<td>Q&amp;A &quot;7&quot;, &lt;x&gt;</td>"), std::string::npos);
}

// What the tolerance file may say at its own bounds: a limit of 0 (nothing may deviate),
// and the last harmonic the loader can hold.
TEST(SeriesVerdict, ToleranceFileBounds)
{
    ScratchDir dir;
    HookGuard hook(recordingHook);
    const struct {
        const char *text;
        const char *fault; // "" when the file is read
    } cases[] = {
        {"[harmonics]\nb3 = { max = 0 }\n", ""},
        {"[harmonics]\nb1000 = { max = 1.5 }\na1000 = { systematic = 0 }\n", ""},
        {"[centre]\nmax_offset_um = 0\n[roll]\nmax_mrad = 0\n", ""},
        {"[harmonics]\nb1001 = { max = 1.5 }\n", "not a harmonic name"},
        {"[harmonics]\nb3 = { max = -0.0001 }\n", "negative limit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(dir.file("t.toml"), c.text);
        hookMessages.clear();
        SeriesTolerances tol;
        const int read = SeriesTolerances_read(&tol, dir.file("t.toml").c_str());
        EXPECT_EQ(read, *c.fault ? 0 : 1);
        if (*c.fault) {
            ASSERT_EQ(hookMessages.size(), 1u);
            EXPECT_NE(hookMessages[0].find(c.fault), std::string::npos) << hookMessages[0];
        }
        SeriesTolerances_free(&tol);
    }
    // max = 0 holds a part that is exactly 0 and fails any other.
    MemorySeries ms(2);
    SeriesTolerances tol = noLimits();
    tol.fallback.max = 0;
    ms[0].units[2] = 0.0;
    EXPECT_EQ(judge(ms, tol).magnet, SERIES_PASS);
    ms[0].units[2] = -DBL_TRUE_MIN;
    EXPECT_EQ(judge(ms, tol).magnet, SERIES_FAIL);
}

} // namespace
