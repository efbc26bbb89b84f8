// The output toolkit: numbers as printf prints them, escaping for each kind of output,
// path joining, the chart scale and the one worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/FailingAlloc.h"
#include "support/Chart.h"
#include "support/Parallel.h"
#include "support/Text.h"
#include "support/TextBuffer.h"

namespace {

// TextBuffer_text gives null for a failed buffer, and a std::string must not be built from null.
// The marker lets a comparison fail with a readable message instead.
std::string text(TextBuffer *b)
{
    const char *t = TextBuffer_text(b);
    return t ? std::string(t) : std::string("<failed>");
}

// The reference text. The longest result asked for here is DBL_MAX with 20 decimals: 309 digits, a
// point and 20 more, 330 characters, well within the 512 bytes.
std::string printfText(const char *format, double v)
{
    char out[512];
    snprintf(out, sizeof out, format, v);
    return out;
}

TEST(Format, NumbersMatchPrintfDigitForDigit)
{
    // The list mixes both zeros, a subnormal, the largest double, and values that sit exactly
    // halfway between integers (0.5, 1.5, 2.5), where the rounding of "%.0f" shows.
    const double values[] = {0.0, -0.0, 2.385, -2.385, 1e-310, 9999.999999999998, 1e21,
                             -7.25e-5, 123456789.123456789, DBL_MAX, -DBL_MIN, 0.5, 1.5, 2.5,
                             -0.0004999, 3.0517578125e-05};
    for (const double v : values) {
        // The formatters return the number of characters written, and each std::string is built
        // from that length. The constructor reads the array only after its arguments are
        // evaluated, so formatting inside the call is in time.
        char at[FORMAT_NUMBER_ROOM];
        for (const int digits : {1, 9, 10, 16, 17}) {
            const std::string format = "%." + std::to_string(digits) + "g";
            EXPECT_EQ(std::string(at, Format_general(at, v, digits)), printfText(format.c_str(), v))
                << v << " " << format;
        }
        for (const int decimals : {0, 2, 3, 5, 20}) {
            const std::string format = "%." + std::to_string(decimals) + "f";
            std::string expected = printfText(format.c_str(), v);
            // The signed form is compared first, while expected still has printf's own sign; the
            // step below may remove it.
            EXPECT_EQ(std::string(at, Format_fixedSigned(at, v, decimals)), expected)
                << v << " " << format;
            // The text is a rounded zero if it holds nothing but '-', '0' and '.'. For -0.0004999,
            // three decimals give "-0.000", which becomes "0.000", while five give "-0.00050",
            // which keeps its sign.
            if (expected.find_first_not_of("-0.") == std::string::npos && expected[0] == '-')
                expected.erase(0, 1); // no sign on a value that rounds to zero
            EXPECT_EQ(std::string(at, Format_fixed(at, v, decimals)), expected)
                << v << " " << format;
        }
        // The shortest form has to read back as the same value. Since 17 significant digits are
        // enough for any double, it may not be longer than the "%.17g" text.
        const std::string shortest(at, Format_shortest(at, v));
        EXPECT_EQ(strtod(shortest.c_str(), nullptr), v) << shortest;
        EXPECT_LE(shortest.size(), printfText("%.17g", v).size());
    }
    char at[FORMAT_NUMBER_ROOM];
    // This is -(2^53 + 1), which a double cannot hold: a detour through double would end in 992.
    EXPECT_EQ(std::string(at, Format_int(at, -9007199254740993LL)), "-9007199254740993");
}

// One input and its expected text in four kinds of output. The input is a std::string because the
// HTML and TeX calls take a length.
struct EscapeCase {
    const char *name;
    std::string input;
    const char *html, *tex, *csv, *console;
};

TEST(TextBuffer, EscapesEachKindOfOutput)
{
    // In a CSV field a leading '=', '+' or tab gets an apostrophe in front; quoting comes on top,
    // so "+1,2" becomes "'+1,2" inside quotes because of its comma. Inner quotes are doubled. A
    // line feed stays as it is inside a quoted CSV field, but becomes visible text in the other
    // three. TeX also spells out bytes that are not UTF-8 one by one: ED A0 80 encodes a
    // surrogate, so it gives three marks.
    const EscapeCase cases[] = {
        {"plain", "QUOLT-PMQ_0501", "QUOLT-PMQ_0501", "QUOLT-PMQ\\_0501", "QUOLT-PMQ_0501",
         "QUOLT-PMQ_0501"},
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;", "a<b>\\&\"c'", "\"a<b>&\"\"c'\"",
         "a<b>&\"c'"},
        {"tex specials", "\\^~{}$#%", "\\^~{}$#%",
         "\\textbackslash{}\\^{}\\~{}\\{\\}\\$\\#\\%", "\\^~{}$#%", "\\^~{}$#%"},
        {"formula", "=cmd|' calc'!A0", "=cmd|&#39; calc&#39;!A0", "=cmd|' calc'!A0",
         "'=cmd|' calc'!A0", "=cmd|' calc'!A0"},
        {"formula quoted", "+1,2", "+1,2", "+1,2", "\"'+1,2\"", "+1,2"},
        {"leading minus, tab", "\t-x", "\\x09-x", "[0x09]-x", "'\t-x", "\\x09-x"},
        {"forged line", "m.dat\nm2: pass", "m.dat\\x0Am2: pass", "m.dat[0x0A]m2: pass",
         "\"m.dat\nm2: pass\"", "m.dat\\x0Am2: pass"},
        {"terminal escape", "\x1b[31mred", "\\x1B[31mred", "[0x1B][31mred", "\x1b[31mred",
         "\\x1B[31mred"},
        {"latin-1 letters", "M\xc3\xbcller \xc3\xa9t\xc3\xa9", "M\xc3\xbcller \xc3\xa9t\xc3\xa9",
         "M\xc3\xbcller \xc3\xa9t\xc3\xa9", "M\xc3\xbcller \xc3\xa9t\xc3\xa9",
         "M\xc3\xbcller \xc3\xa9t\xc3\xa9"},
        {"beyond latin-1", "\xe4\xb8\xad\xc3\xbe", "\xe4\xb8\xad\xc3\xbe", "[U+4E2D][U+00FE]",
         "\xe4\xb8\xad\xc3\xbe", "\xe4\xb8\xad\xc3\xbe"},
        {"not utf-8", "\xff\xc3(\xed\xa0\x80", "\xff\xc3(\xed\xa0\x80",
         "[0xFF][0xC3]([0xED][0xA0][0x80]", "\xff\xc3(\xed\xa0\x80", "\xff\xc3(\xed\xa0\x80"},
        {"empty", "", "", "", "", ""},
    };
    for (const EscapeCase &c : cases) {
        TextBuffer b;
        TextBuffer_init(&b);
        TextBuffer_html(&b, c.input.data(), c.input.size());
        EXPECT_EQ(text(&b), c.html) << c.name;
        // Clearing empties the text but keeps the buffer usable, so each check sees only the
        // output of its own call.
        TextBuffer_clear(&b);
        TextBuffer_tex(&b, c.input.data(), c.input.size());
        EXPECT_EQ(text(&b), c.tex) << c.name;
        TextBuffer_clear(&b);
        TextBuffer_csvField(&b, c.input.c_str());
        EXPECT_EQ(text(&b), c.csv) << c.name;
        TextBuffer_clear(&b);
        TextBuffer_console(&b, c.input.c_str());
        EXPECT_EQ(text(&b), c.console) << c.name;
        TextBuffer_free(&b);
    }
}

TEST(TextBuffer, APagesNumberCellIsMarkedBySignAndClass)
{
    // The class and the cross follow the failed flag alone, not the value. NaN and infinity print
    // no number, but a failed infinity still gets its mark. -3.41049 at three decimals reads
    // -3.410.
    const struct {
        double v;
        int decimals, failed;
        const char *cell;
    } cases[] = {{2.385, 3, 0, "<td>2.385</td>"},
                 {-3.41049, 3, 1, "<td class=\"bad\">&#x2717; -3.410</td>"},
                 {-0.0004, 3, 0, "<td>0.000</td>"}, // no sign that is not there
                 {NAN, 2, 0, "<td></td>"},
                 {-INFINITY, 2, 1, "<td class=\"bad\">&#x2717; </td>"}};
    TextBuffer b;
    TextBuffer_init(&b);
    for (const auto &c : cases) {
        TextBuffer_htmlCell(&b, c.v, c.decimals, c.failed);
        EXPECT_EQ(text(&b), c.cell) << c.v;
        TextBuffer_clear(&b);
    }
    TextBuffer_free(&b);
}

TEST(TextBuffer, GrowsAcrossAppendsAndKeepsItsTextWhenMemoryRunsOut)
{
    TextBuffer b;
    TextBuffer_init(&b);
    // A buffer nothing was added to gives an empty string; null is kept for failure.
    EXPECT_STREQ(TextBuffer_text(&b), "");
    std::string expected;
    // Multiples of 0.125 have at most three decimals, so "%.3f" shows them exactly and no rounding
    // can blur the comparison. The three kinds of append share one text, which outgrows its block
    // repeatedly over 2000 rounds.
    for (int i = 0; i < 2000; i++) {
        TextBuffer_printf(&b, "%d;", i);
        TextBuffer_fixed(&b, i * 0.125, 3);
        TextBuffer_putc(&b, ',');
        expected += std::to_string(i) + ";" + printfText("%.3f", i * 0.125) + ",";
    }
    EXPECT_EQ(text(&b), expected);
    TextBuffer_free(&b);

    if (!failalloc::reachesLibraries())
        GTEST_SKIP() << "allocations of a shared library cannot be made to fail";
    // The buffer was freed above, so it is set up again before use.
    TextBuffer_init(&b);
    TextBuffer_puts(&b, "kept");
    failalloc::failAt(1);
    TextBuffer_append(&b, std::string(4096, 'x').c_str(), 4096);
    // The fault is switched off before the checks, since opening the sink needs memory itself.
    failalloc::failAt(0);
    EXPECT_TRUE(b.failed);
    // The failure sticks: later appends do nothing, so the length stays at the 4 bytes of "kept"
    // and no text with a gap in it can arise.
    TextBuffer_puts(&b, "ignored");
    EXPECT_EQ(b.length, 4u);
    EXPECT_EQ(TextBuffer_text(&b), nullptr);
    FILE *sink = fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    // The write reports the failure and also resets it, as the next check shows, so the buffer can
    // be filled afresh.
    EXPECT_EQ(TextBuffer_write(&b, sink), 0); // a failed buffer is never written as if whole
    EXPECT_FALSE(b.failed);
    fclose(sink);
    TextBuffer_free(&b);
}

TEST(TextBuffer, AWriteThatFallsShortFails)
{
    FILE *full = fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    // Without stream buffering the error appears during the write itself; otherwise the bytes
    // could wait in the stream and fail only at fclose. The mode must be set before anything is
    // written.
    setvbuf(full, nullptr, _IONBF, 0);
    TextBuffer b;
    TextBuffer_init(&b);
    TextBuffer_puts(&b, "lost");
    EXPECT_EQ(TextBuffer_write(&b, full), 0);
    // The text is dropped even though the write failed, so a later write does not repeat it.
    EXPECT_EQ(b.length, 0u);
    TextBuffer_puts(&b, "x");
    // One byte is held. A threshold of 2 is not reached, so nothing touches the device and the
    // call succeeds; a threshold of 1 is reached, and the write fails.
    EXPECT_EQ(TextBuffer_writeAbove(&b, full, 2), 1); // below the threshold: kept, not written
    EXPECT_EQ(TextBuffer_writeAbove(&b, full, 1), 0);
    fclose(full);
    TextBuffer_free(&b);
}

TEST(Text, JoinPathPutsOneSlash)
{
    // A null or empty folder gives the bare name, not "/a.csv". A slash is added only where the
    // folder does not already end in one, and a backslash does not count as a separator.
    const struct {
        const char *folder, *name, *path;
    } cases[] = {{nullptr, "a.csv", "a.csv"}, {"", "a.csv", "a.csv"}, {"out", "a.csv", "out/a.csv"},
                 {"out/", "a.csv", "out/a.csv"}, {"/", "a.csv", "/a.csv"},
                 {"a b\\c", "x", "a b\\c/x"}};
    for (const auto &c : cases) {
        char *path = Text_joinPath(c.folder, c.name);
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.path);
        // The path is the caller's to free in every case, including those where it equals the
        // name.
        free(path);
    }
}

TEST(Chart, SymlogIsOddLinearNearZeroAndFiniteEverywhere)
{
    EXPECT_DOUBLE_EQ(Chart_symlog(0.0, 0.01), 0.0);
    // The scale is sign(v) * log10(1 + |v| / 0.01), and 2.385 / 0.01 is 238.5.
    EXPECT_DOUBLE_EQ(Chart_symlog(2.385, 0.01), log10(1 + 238.5));
    EXPECT_DOUBLE_EQ(Chart_symlog(-2.385, 0.01), -log10(1 + 238.5));
    // For small x, log10(1 + x) is about x / ln 10. With x = 1e-4 the next term is about 2e-9,
    // inside the tolerance.
    EXPECT_NEAR(Chart_symlog(1e-6, 0.01), 1e-4 / log(10.0), 1e-8); // + O(1e-8)
    EXPECT_EQ(Chart_symlog(NAN, 0.01), 0.0);
    for (const double v : {DBL_MAX, -DBL_MAX, double(INFINITY), -double(INFINITY), 1e299, 1e301}) {
        const double y = Chart_symlog(v, 0.01);
        EXPECT_TRUE(std::isfinite(y)) << v;
        // For large values the 1 no longer matters and dividing by 0.01 adds 2 to the logarithm:
        // 1e299 gives 301. DBL_MAX / 0.01 would overflow, so the result cannot come from that
        // quotient directly. Infinity is placed where DBL_MAX is.
        EXPECT_NEAR(fabs(y), log10(fabs(v) < DBL_MAX ? fabs(v) : DBL_MAX) + 2, 1e-9) << v;
    }
}

// Steps of 1, 2 and 5 times a power of ten, the smallest that keeps to the number of steps
// asked for; at the ends of double the step stays finite and positive.
TEST(Chart, NiceStepIsOneTwoOrFiveTimesAPowerOfTenAndKeepsToTheCount)
{
    // The step is the span over the count, rounded up to the next 1, 2 or 5: 10 / 4 = 2.5 gives 5,
    // 2.385 / 5 = 0.477 gives 0.5, and 10 / 5 = 2 stays 2.
    const struct {
        double span;
        int most;
        double step;
    } cases[] = {
        {10, 5, 2},        {10, 10, 1},      {10, 4, 5},       {10, 1, 10},
        {2.385, 5, 0.5},   {0.0574, 4, 0.02}, {3000, 6, 500},  {29, 6, 5},
        {1, 5, 0.2},       {7.3e-9, 5, 2e-9}, {4.6e5, 5, 1e5}, {1, 1, 1},
    };
    for (const auto &c : cases) {
        const double step = Chart_niceStep(c.span, c.most);
        // A ratio is compared because the steps run from 2e-9 to 1e5, where one absolute tolerance
        // would not fit all. The slack in the next check covers quotients such as 1 / 0.2.
        EXPECT_NEAR(step / c.step, 1.0, 1e-12) << c.span << " " << c.most;
        EXPECT_LE(c.span / step, c.most * (1 + 1e-12)) << c.span << " " << c.most;
    }
    // At both ends plain arithmetic breaks down: 4.9e-324 / 5 rounds to zero, and the next step
    // above DBL_MAX, 2e308, is not a double.
    for (const double span : {DBL_MAX, 4.9e-324, 2.2e-308})
        for (const int most : {1, 5}) {
            const double step = Chart_niceStep(span, most);
            EXPECT_TRUE(step > 0 && std::isfinite(step)) << span << " " << most;
            EXPECT_LE(span / step, most * (1 + 1e-12)) << span << " " << most;
        }
    // Zero means that there is no step, so a caller has to test for it before dividing by the
    // result or counting in steps.
    for (const double span : {0.0, -1.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(Chart_niceStep(span, 5), 0.0) << span;
    EXPECT_EQ(Chart_niceStep(10, 0), 0.0);
}

// Shared by all workers of one run, so the counters are atomic. They are sized once in the
// constructor: atomics can be neither copied nor moved, so the vector cannot grow later.
struct PoolTally {
    std::vector<std::atomic<int>> hits;
    std::atomic<int> threadsSeen{0};
    explicit PoolTally(int n) : hits(n) {}
};

TEST(Parallel, EveryItemOnceForAnyWorkerCount)
{
    // The pairs include no items at all, more workers than items (7 and 64) and a worker count of
    // 0.
    for (const int32_t count : {0, 1, 7, 1000})
        for (const int32_t workers : {0, 1, 3, 64}) {
            PoolTally tally(count);
            // The callback is a lambda without captures, with the tally passed through the void
            // pointer. The tally lives on this stack, so the call must not return before the last
            // item is done.
            Parallel_each(count, workers, [](void *c, int32_t item) {
                static_cast<PoolTally *>(c)->hits[item]++;
            }, &tally);
            for (int32_t i = 0; i < count; i++)
                EXPECT_EQ(tally.hits[i].load(), 1) << count << " " << workers << " " << i;

            PoolTally shares(count);
            // Each share is a half-open range, first to end - 1. Gaps between shares would leave a
            // count at 0, overlaps would raise it to 2.
            Parallel_shares(count, workers, [](void *c, int32_t, int32_t first, int32_t end) {
                for (int32_t i = first; i < end; i++)
                    static_cast<PoolTally *>(c)->hits[i]++;
            }, &shares);
            for (int32_t i = 0; i < count; i++)
                EXPECT_EQ(shares.hits[i].load(), 1) << count << " " << workers << " " << i;
        }
}

TEST(Parallel, WorkInsideWorkRunsOnItsOwnThread)
{
    struct Nest {
        std::atomic<int> outer{0}, sameThread{0}, inside{0};
    } nest;
    // Four outer items each start eight inner ones. The inner record lives on the outer item's
    // stack and holds the outer thread's id, which each inner item compares with its own.
    Parallel_each(4, 4, [](void *c, int32_t) {
        Nest *n = static_cast<Nest *>(c);
        n->outer++;
        n->inside += Parallel_inside();
        const std::thread::id self = std::this_thread::get_id();
        struct Inner {
            std::thread::id self;
            std::atomic<int> *same;
        } inner{self, &n->sameThread};
        // Eight workers are asked for, but inside running work the request must not spread to
        // other threads.
        Parallel_each(8, 8, [](void *ic, int32_t) {
            Inner *in = static_cast<Inner *>(ic);
            if (std::this_thread::get_id() == in->self)
                (*in->same)++;
        }, &inner);
    }, &nest);
    EXPECT_EQ(nest.outer.load(), 4);
    EXPECT_EQ(nest.inside.load(), 4);
    // 4 outer items times 8 inner ones.
    EXPECT_EQ(nest.sameThread.load(), 32); // no inner item left its outer item's thread
    // Back outside the pool, the calling thread must no longer count as being inside work.
    EXPECT_FALSE(Parallel_inside());
    // A request of 0 leaves the number to the library, which must give at least one; a positive
    // request is returned unchanged.
    EXPECT_GE(Parallel_workers(0), 1);
    EXPECT_EQ(Parallel_workers(5), 5);
}

} // namespace
