// The raw coil file loader: header parts, record blocks, averaging and scaling, console
// lines, and the faults of a bad file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "record/RawFixtures.h"
#include "record/RotCoilData.h"

namespace {

using namespace rawfix;

const double kLength = 0.0618; // nominal magnet length passed to the loader, m

struct Loaded {
    RotCoilData rd;
    std::string out;                   // everything printed
    std::vector<std::string> messages; // everything reported
    bool stopped = false;              // the throwing hook stopped the load
};

// Loads path into a record that starts out full of junk (the loader takes it as empty),
// with stdout captured and the given hook installed.
Loaded load(const std::string &path, RotCoilErrorHandler hook = recordingHook,
            double length = kLength)
{
    Loaded l;
    memset(&l.rd, 0x5A, sizeof l.rd);
    HookGuard guard(hook);
    testing::internal::CaptureStdout();
    try {
        // The status tells a loaded record from a refused file, whatever the hook did.
        const int loaded = RotCoilData_loadRaw(&l.rd, path.c_str(), length);
        EXPECT_EQ(loaded, l.rd.u ? 1 : 0);
        EXPECT_EQ(loaded, hookMessages.empty() ? 1 : 0);
    } catch (const HookStop &) {
        l.stopped = true;
    }
    l.out = testing::internal::GetCapturedStdout();
    l.messages = hookMessages;
    return l;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isEmptyRecord(const RotCoilData &rd)
{
    RotCoilData zero{};
    return memcmp(&rd, &zero, sizeof rd) == 0;
}

double parse(const std::string &text)
{
    return strtod(text.c_str(), nullptr);
}

// The loader's result computed from the value table: record average times coil length
// (D/Q for the dipole and quadrupole, T from the sextupole on), per metre of magnet, per
// refr^i.
std::vector<double> expectedPart(const std::vector<std::vector<std::string>> &values, double length,
                                 double refr, double tCoil = kTCoil, double dqCoil = kDqCoil)
{
    const size_t records = values.size(), nharm = values[0].size();
    std::vector<double> result(nharm);
    for (size_t i = 0; i < nharm; i++) {
        double sum = 0.0;
        for (size_t r = 0; r < records; r++)
            sum += parse(values[r][i]);
        const double coil = i < 2 ? dqCoil : tCoil;
        result[i] = sum * coil / (static_cast<double>(records) * length * std::pow(refr, i));
    }
    return result;
}

std::vector<double> allOf(Matrix m)
{
    std::vector<double> all;
    for (int32_t r = 0; r < Matrix_rows(m); r++)
        for (int32_t c = 0; c < Matrix_cols(m); c++)
            all.push_back(m[r][c]);
    return all;
}

// Two loads gave the same record, bit for bit.
void expectSameRecord(const RotCoilData &a, const RotCoilData &b)
{
    ASSERT_NE(a.u, nullptr);
    ASSERT_NE(b.u, nullptr);
    EXPECT_EQ(a.nrows, b.nrows);
    EXPECT_EQ(a.nharm, b.nharm);
    EXPECT_EQ(a.refr, b.refr);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.refp, b.refp);
    EXPECT_EQ(a.refsk, b.refsk);
    const std::vector<double> pa = allOf(a.pn), pb = allOf(b.pn), sa = allOf(a.ps),
                              sb = allOf(b.ps), ua = allOf(a.u), ub = allOf(b.u);
    ASSERT_EQ(pa.size(), pb.size());
    ASSERT_EQ(sa.size(), sb.size());
    ASSERT_EQ(ua.size(), ub.size());
    EXPECT_EQ(memcmp(pa.data(), pb.data(), pa.size() * sizeof(double)), 0);
    EXPECT_EQ(memcmp(sa.data(), sb.data(), sa.size() * sizeof(double)), 0);
    EXPECT_EQ(memcmp(ua.data(), ub.data(), ua.size() * sizeof(double)), 0);
}

// The console of a good load of the default fixture, after the first line.
const char *const kGoodConsoleTail = "Coil radius = 0.02 m\n"
                                     "Length of T coil = 0.0252 m, D/Q coils = 0.0487 m\n"
                                     "Hterms (pm) = 4\n"
                                     "2 records read\n"
                                     "Detected refp=1 refsk=0\n";

std::string loadingLine(const std::string &path)
{
    return "Loading raw file '" + path + "'\n";
}

void freeLoaded(Loaded &l)
{
    if (l.rd.u)
        RotCoilData_free(&l.rd);
}

// The file at path loads without a message, with the reference's console lines and record.
void expectLoadsAs(const std::string &path, const Loaded &reference)
{
    Loaded l = load(path);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.out, reference.out);
    expectSameRecord(l.rd, reference.rd);
    freeLoaded(l);
}

TEST(RawLoader, LoadsAveragesAndScalesTheGoodFile)
{
    ScratchDir dir;
    const std::string path = dir.file("PMQ_0302_0002_001.dat");
    const RawLayout layout;
    writeFile(path, rawText(layout));
    Loaded l = load(path);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.out, loadingLine(path) + kGoodConsoleTail);

    const RotCoilData &rd = l.rd;
    ASSERT_NE(rd.u, nullptr);
    EXPECT_EQ(rd.nrows, 1);
    EXPECT_EQ(rd.nharm, 4);
    EXPECT_EQ(rd.refr, 20.0 * 0.001);
    EXPECT_EQ(rd.length, kLength);
    EXPECT_EQ(rd.refp, 1u);
    EXPECT_EQ(rd.refsk, 0);
    EXPECT_EQ(Matrix_rows(rd.u), 5);
    EXPECT_EQ(Matrix_cols(rd.u), 2);
    EXPECT_EQ(Matrix_rows(rd.pn), 1);
    EXPECT_EQ(Matrix_cols(rd.pn), 4);
    EXPECT_EQ(Matrix_rows(rd.ps), 1);
    EXPECT_EQ(Matrix_cols(rd.ps), 4);

    // The loader carries one running factor through a division per harmonic; a few ulps.
    const std::vector<double> pn = expectedPart(layout.normal, kLength, rd.refr);
    const std::vector<double> ps = expectedPart(layout.skew, kLength, rd.refr);
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_NEAR(rd.pn[0][i], pn[i], 1e-14 * std::abs(pn[i])) << "normal " << i;
        EXPECT_NEAR(rd.ps[0][i], ps[i], 1e-14 * std::abs(ps[i])) << "skew " << i;
    }
    // Two records a and b: ((a + b) D/Q) / (2 L).
    EXPECT_NEAR(rd.pn[0][0], ((0.3765 + 0.3811) * kDqCoil) / (2 * kLength), 1e-16);

    // u is the conversion of those coefficients: the main harmonic reads 10000 and row 0
    // holds the integrated (negative) quadrupole.
    RotCoilData fresh{};
    RotCoilData_copy(&fresh, &rd);
    Matrix_zero(fresh.u);
    RotCoilData_toUnits(&fresh);
    EXPECT_EQ(allOf(rd.u), allOf(fresh.u));
    EXPECT_NEAR(rd.u[2][0], 10000.0, 1e-9);
    EXPECT_EQ(rd.u[0][0], rd.pn[0][1] * kLength);
    EXPECT_LT(rd.u[0][0], 0.0);
    EXPECT_EQ(rd.u[0][1], 0.0);
    RotCoilData_free(&fresh);
    freeLoaded(l);
}

TEST(RawLoader, SextupoleAndAboveUseTheTCoil)
{
    ScratchDir dir;
    const std::string path = dir.file("coils.dat");
    RawLayout layout;
    layout.htermsLine = "Hterms: 3";
    layout.lengthsLine = " 0.0313 0.0471";
    layout.normal = {{"1.0", "1.0", "2.0"}};
    layout.skew = {{"0.5", "0.5", "0.5"}};
    writeFile(path, rawText(layout));
    Loaded l = load(path, recordingHook, 1.0);
    ASSERT_NE(l.rd.u, nullptr);
    const double r = 0.02;
    // Exact up to the rounding of the running factor 1/refr^i.
    EXPECT_NEAR(l.rd.pn[0][0], 0.0471, 1e-17);
    EXPECT_NEAR(l.rd.pn[0][1], 0.0471 / r, 1e-15);
    EXPECT_NEAR(l.rd.pn[0][2], 2.0 * 0.0313 / (r * r), 1e-13);
    EXPECT_NEAR(l.rd.ps[0][2], 0.5 * 0.0313 / (r * r), 1e-13);
    EXPECT_EQ(l.out, loadingLine(path) +
                         "Coil radius = 0.02 m\n"
                         "Length of T coil = 0.0313 m, D/Q coils = 0.0471 m\n"
                         "Hterms (pm) = 3\n1 records read\nDetected refp=2 refsk=0\n");
    freeLoaded(l);
}

TEST(RawLoader, DetectsTheStrongestHarmonicWithStrictTies)
{
    struct Case {
        const char *name;
        std::vector<std::string> normal, skew;
        const char *detected;
        int32_t refColumn; // column of u that reads 10000
    };
    // A 250 mm radius and 0.5 m coils keep the scaling exact, so the ties are exact ties.
    const Case cases[] = {
        {"skew quadrupole", {"0.01", "0.2"}, {"0.003", "-0.9"}, "Detected refp=1 refsk=1", 1},
        {"normal and skew equal", {"0.01", "0.5"}, {"0.0", "-0.5"}, "Detected refp=1 refsk=0", 0},
        {"two normals equal", {"0.75", "0.75"}, {"0", "0"}, "Detected refp=0 refsk=0", 0},
        {"two skews equal", {"0", "0"}, {"-0.75", "0.75"}, "Detected refp=0 refsk=1", 1},
    };
    ScratchDir dir;
    const std::string path = dir.file("ties.dat");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawLayout layout;
        layout.radiusLine = "Ref. radius: 250";
        layout.lengthsLine = " 0.5 0.5";
        layout.htermsLine = "Hterms: 2";
        layout.normal = {c.normal};
        layout.skew = {c.skew};
        writeFile(path, rawText(layout));
        Loaded l = load(path, recordingHook, 1.0);
        ASSERT_NE(l.rd.u, nullptr);
        EXPECT_TRUE(endsWith(l.out, std::string("\n") + c.detected + "\n")) << l.out;
        const uint32_t refp = l.rd.refp;
        EXPECT_NEAR(l.rd.u[refp + 1][c.refColumn], 10000.0, 1e-9);
        freeLoaded(l);
    }
}

TEST(RawLoader, LineEndsLoadIdentically)
{
    ScratchDir dir;
    const std::string path = dir.file("ends.dat");
    const std::vector<std::string> lines = rawLines(RawLayout());
    writeFile(path, joinLines(lines, "\n"));
    Loaded reference = load(path);
    ASSERT_NE(reference.rd.u, nullptr);

    std::string mixed;
    for (size_t i = 0; i < lines.size(); i++)
        mixed += lines[i] + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    std::string withoutLastEnd = joinLines(lines, "\r\n");
    withoutLastEnd.resize(withoutLastEnd.size() - 2);
    const std::pair<const char *, std::string> variants[] = {
        {"CR LF", joinLines(lines, "\r\n")},
        {"CR", joinLines(lines, "\r")},
        {"NUL", joinLines(lines, std::string(1, '\0'))},
        {"mixed", mixed},
        {"no end on the last line", withoutLastEnd},
        {"blank lines at the end", joinLines(lines, "\r") + "\r\r\n\n"},
    };
    for (const auto &[name, text] : variants) {
        SCOPED_TRACE(name);
        writeFile(path, text);
        expectLoadsAs(path, reference);
    }
    freeLoaded(reference);
}

TEST(RawLoader, KeysInAnyLetterCase)
{
    ScratchDir dir;
    const std::string path = dir.file("case.dat");
    writeFile(path, rawText(RawLayout()));
    Loaded reference = load(path);

    RawLayout layout;
    layout.radiusLine = "REF. RADIUS: 20.0 mm";
    layout.lengthsKey = "lOOP lENGTHS";
    layout.htermsLine = "hterms: 4";
    std::vector<std::string> lines = rawLines(layout);
    for (std::string &line : lines)
        if (line.rfind(" H ", 0) == 0)
            line[1] = 'h';
    writeFile(path, joinLines(lines));
    expectLoadsAs(path, reference);
    freeLoaded(reference);
}

TEST(RawLoader, KeysCountOnlyWhereAndWhenTheyMayStand)
{
    ScratchDir dir;
    const std::string path = dir.file("keys.dat");
    writeFile(path, rawText(RawLayout()));
    Loaded reference = load(path);

    RawLayout layout;
    // Decoys before each key: "Loop Lengths" and " H " count only at the start of a line.
    layout.preamble = {"# header", "", "Summary: Hterms: 9, Loop Lengths below", "  Loop Lengths",
                     "9.99 9.99"};
    // "Ref. radius:" and "Hterms:" count anywhere on their lines.
    layout.radiusLine = "Bench 2 coil Ref. radius: 20.0 mm";
    layout.htermsLine = "Number of Hterms: 4 (pm)";
    // A key seen again in a later part is just a line of that part.
    layout.afterRadius = {"Ref. radius: 99", " Loop Lengths", "8.88 8.88", "xLoop Lengths",
                        "7.77 7.77"};
    layout.afterLengths = {"Loop Lengths", "6.66 6.66", "Ref. radius: 98", "Hterms 5"};
    layout.afterHterms = {"Hterms: 6", "", "H 1", "  H 1", "\tH 1", "x H 1"};
    // Between blocks: lines that look like a block but lack the leading space, stray value
    // lines, a repeated header key, blank lines.
    layout.betweenBlocks = {"",          "H 3",         "  1 0 5.0", "  2 0 5.0",     "  3 0 5.0",
                          "  4 0 5.0", " -- skew --", "  1 1 5.0", "  2 1 5.0",     "  3 1 5.0",
                          "  4 1 5.0", "Hterms: 2",   "h 4",       "# end of block"};
    writeFile(path, rawText(layout));
    expectLoadsAs(path, reference);
    freeLoaded(reference);
}

TEST(RawLoader, LineAfterTheNormalValuesIsDroppedWhateverItHolds)
{
    ScratchDir dir;
    const std::string path = dir.file("dropped.dat");
    writeFile(path, rawText(RawLayout()));
    Loaded reference = load(path);
    for (const char *dropped : {"  5 0 123.5", " H 7", "", "  1 0 abc", "Hterms: 9"}) {
        SCOPED_TRACE(std::string("dropped line '") + dropped + "'");
        RawLayout layout;
        layout.dropped = dropped;
        writeFile(path, rawText(layout));
        expectLoadsAs(path, reference);
    }
    freeLoaded(reference);
}

TEST(RawLoader, PositionNotTheIntegersChoosesTheHarmonic)
{
    ScratchDir dir;
    const std::string path = dir.file("order.dat");
    writeFile(path, rawText(RawLayout()));
    Loaded reference = load(path);

    // The same values with the integers reversed and constant: "  4 9 v0", "  3 9 v1", ...
    std::vector<std::string> lines = rawLines(RawLayout());
    const std::regex valueLine("^  ([0-9]+) ([01]) (.*)$");
    std::smatch m;
    int changed = 0;
    for (std::string &line : lines)
        if (std::regex_match(line, m, valueLine)) {
            line = "  " + std::to_string(5 - std::stoi(m[1])) + " 9 " + m[3].str();
            changed++;
        }
    ASSERT_EQ(changed, 16);
    writeFile(path, joinLines(lines));
    Loaded l = load(path);
    expectSameRecord(l.rd, reference.rd);
    freeLoaded(l);
    freeLoaded(reference);
}

TEST(RawLoader, HarmonicCountsAtTheLimits)
{
    ScratchDir dir;
    const std::string path = dir.file("limits.dat");
    for (int nharm : {1, 1000}) {
        SCOPED_TRACE(testing::Message() << nharm << " terms");
        RawLayout layout;
        layout.htermsLine = "Hterms: " + std::to_string(nharm);
        layout.normal.assign(1, {});
        layout.skew.assign(1, {});
        // Above the 150th term the values are 0: C_n = value / refr^n of a non-zero value
        // would leave the range of double at this radius (refused, tested elsewhere).
        for (int k = 0; k < nharm; k++) {
            layout.normal[0].push_back(k < 150 ? std::to_string(0.2385 / (k + 1)) : "0");
            layout.skew[0].push_back(k < 150 ? std::to_string(-0.0173 / (k + 1)) : "0");
        }
        // The harmonics fall off much faster than refr^-n grows, so the dipole leads.
        writeFile(path, rawText(layout));
        Loaded l = load(path, recordingHook, 1.0);
        EXPECT_TRUE(l.messages.empty());
        ASSERT_NE(l.rd.u, nullptr);
        EXPECT_EQ(l.rd.nharm, nharm);
        EXPECT_EQ(Matrix_rows(l.rd.u), nharm + 1);
        EXPECT_EQ(Matrix_cols(l.rd.pn), nharm);
        EXPECT_NEAR(l.rd.pn[0][0], 0.2385 * kDqCoil, 1e-16);
        EXPECT_NE(l.out.find("Hterms (pm) = " + std::to_string(nharm) + "\n1 records read\n"),
                  std::string::npos);
        freeLoaded(l);
    }
}

TEST(RawLoader, BackslashesInThePathSeparateDirectories)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("Raw coil data"));
    writeFile(dir.file("Raw coil data/PMQ_0501.dat"), rawText(RawLayout()));
    const std::string path = dir.path() + "\\Raw coil data\\PMQ_0501.dat";
    Loaded l = load(path);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.out, loadingLine(path) + kGoodConsoleTail);
    EXPECT_NE(l.rd.u, nullptr);
    freeLoaded(l);
}

// A bad file: what is printed, the one message, and an empty record, with a hook that
// returns and with one that stops.
struct FaultCase {
    const char *name;
    std::string text;        // the file's bytes (unused for the "missing" and "directory" paths)
    const char *pathKind;    // "file", "missing" or "directory"
    std::string message;     // with '%s' for the path
    std::string consoleTail; // printed after the "Loading" line
};

std::string withPath(std::string text, const std::string &path)
{
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

std::string textWith(void (*change)(RawLayout &), const std::string &eol = "\n")
{
    RawLayout layout;
    change(layout);
    return rawText(layout, eol);
}

// The good file's lines up to and including line count (from 1) of block `block` (from 0);
// a block is " H n", 4 normal lines, the dropped line, 4 skew lines.
std::string cutInsideBlock(int block, int count)
{
    RawLayout layout;
    layout.betweenBlocks = {};
    std::vector<std::string> lines = rawLines(layout);
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == " H " + std::to_string(block + 1))
            start = i;
    lines.resize(start + static_cast<size_t>(count));
    return joinLines(lines);
}

// Line number (from 1) of the k-th value line of a half (0 normal, 1 skew) of block r in
// the default fixture.
int valueLineNumber(int r, int half, int k)
{
    const std::vector<std::string> lines = rawLines(RawLayout());
    const std::string start = " H " + std::to_string(r + 1);
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == start)
            return static_cast<int>(i) + 2 + half * 5 + k;
    return -1;
}

const std::string kToRadius = "Coil radius = 0.02 m\n";
const std::string kToLengths = kToRadius + "Length of T coil = 0.0252 m, D/Q coils = 0.0487 m\n";
const std::string kToHterms = kToLengths + "Hterms (pm) = 4\n";

std::vector<FaultCase> faultCases()
{
    std::vector<FaultCase> cases = {
        {"MissingFile", "", "missing", "Cannot open raw file '%s': No such file or directory", ""},
        {"Directory", "", "directory", "Cannot open raw file '%s': not a regular file", ""},
        {"EmptyFile", "", "file", "No 'Ref. radius:' line in raw file '%s'", ""},
        {"NoRadius", textWith([](RawLayout &s) { s.radiusLine = "Ref radius: 20.0 mm"; }), "file",
         "No 'Ref. radius:' line in raw file '%s'", ""},
        {"NoLoopLengths", textWith([](RawLayout &s) { s.lengthsKey = " Loop Lengths"; }), "file",
         "No 'Loop Lengths' line in raw file '%s'", kToRadius},
        {"NothingAfterLoopLengths", "Ref. radius: 20\nLoop Lengths\n", "file",
         "No line after 'Loop Lengths' in raw file '%s'", kToRadius},
        {"NothingAfterLoopLengthsNoEnd", "Ref. radius: 20\r\nLoop Lengths", "file",
         "No line after 'Loop Lengths' in raw file '%s'", kToRadius},
        {"OneLoopLength", textWith([](RawLayout &s) { s.lengthsLine = " 0.0252"; }), "file",
         "Cannot read the loop lengths in raw file '%s'", kToRadius},
        {"LoopLengthsNotNumbers", textWith([](RawLayout &s) { s.lengthsLine = "T D/Q"; }), "file",
         "Cannot read the loop lengths in raw file '%s'", kToRadius},
        {"LoopLengthsEmpty", textWith([](RawLayout &s) { s.lengthsLine = ""; }), "file",
         "Cannot read the loop lengths in raw file '%s'", kToRadius},
        {"NoHterms", textWith([](RawLayout &s) { s.htermsLine = "Hterms 4"; }), "file",
         "No 'Hterms:' line in raw file '%s'", kToLengths},
        {"NoRecords", textWith([](RawLayout &s) {
             s.normal.clear();
             s.skew.clear();
         }),
         "file", "No records in raw file '%s'", kToHterms},
        {"OnlyBlocksWithoutLeadingSpace",
         "Ref. radius: 20\nLoop Lengths\n 0.0252 0.0487\n"
         "Hterms: 1\nH 1\n 1 0 0.5\n--\n 1 1 0.1\n",
         "file", "No records in raw file '%s'", kToLengths + "Hterms (pm) = 1\n"},
    };
    const char *const badCounts[][2] = {{"0", "0"},
                                        {"", "0"},
                                        {"-3", "-3"},
                                        {"1001", "1001"},
                                        {"99999999999", "2147483647"},
                                        {"-99999999999", "-2147483648"}};
    for (const auto &count : badCounts) {
        RawLayout layout;
        layout.htermsLine = std::string("Hterms: ") + count[0];
        cases.push_back(
            {"BadHarmonicCount", rawText(layout), "file",
             std::string("Bad number of harmonic terms ") + count[1] + " in raw file '%s'",
             kToLengths + "Hterms (pm) = " + count[1] + "\n"});
    }
    // The end of the file at every line of either block before its last.
    for (int block = 0; block < 2; block++)
        for (int count = 1; count < 10; count++)
            cases.push_back({"EndsInsideRecord", cutInsideBlock(block, count), "file",
                             "Raw file '%s' ends inside record " + std::to_string(block + 1),
                             kToHterms});
    // A value line that does not yield its three numbers, as whole lines.
    struct BadValue {
        int block, half, k;
        const char *line;
        const char *eol;
    };
    const BadValue badValues[] = {
        {0, 0, 0, "  1 0 abc", "\n"}, {0, 0, 2, "abc", "\n"},      {0, 1, 3, "", "\r\n"},
        {1, 1, 1, "  2 1 - 5", "\r"}, {1, 0, 3, "  4 0 in", "\n"}, {0, 1, 0, "  1 1 0x", "\n"},
        {1, 0, 0, "  1 0", "\n"},     {1, 1, 3, " H 3", "\n"}, // inside a block a block start is
                                                               // taken by its position
    };
    for (const BadValue &b : badValues) {
        std::vector<std::string> lines = rawLines(RawLayout());
        const int number = valueLineNumber(b.block, b.half, b.k);
        lines[static_cast<size_t>(number - 1)] = b.line;
        cases.push_back({"BadValueLine", joinLines(lines, b.eol), "file",
                         "Bad value line " + std::to_string(number) + " in raw file '%s'",
                         kToHterms});
    }
    // A radius not above 1e-10 m is the conversion's report, after the Detected line. With
    // refr 0 every term above the dipole weighs inf * 0 = NaN, and with refr -0.02 the odd
    // terms weigh less than nothing, so the dipole is the reference.
    const char *const smallRadii[][2] = {
        {"Ref. radius: 0.0 mm", "0"}, {"Ref. radius:", "0"}, {"Ref. radius: -20", "-0.02"}};
    for (const auto &radius : smallRadii) {
        RawLayout layout;
        layout.radiusLine = radius[0];
        cases.push_back({"SmallRadius", rawText(layout), "file",
                         "Called RotCoilData_toSI with rd->refr<=1e-10",
                         std::string("Coil radius = ") + radius[1] + " m\n" +
                             "Length of T coil = 0.0252 m, D/Q coils = 0.0487 m\n"
                             "Hterms (pm) = 4\n2 records read\n" +
                             "Detected refp=0 refsk=0\n"});
    }
    return cases;
}

TEST(RawLoaderFaults, EachIsReportedOnceAndLeavesAnEmptyRecord)
{
    ScratchDir dir;
    const std::vector<FaultCase> cases = faultCases();
    int n = 0;
    for (const FaultCase &c : cases) {
        std::string path;
        if (std::string(c.pathKind) == "missing") {
            path = dir.file("no such file.dat");
        } else if (std::string(c.pathKind) == "directory") {
            path = dir.path();
        } else {
            path = dir.file("fault" + std::to_string(n++) + ".dat");
            writeFile(path, c.text);
        }
        const std::string message = withPath(c.message, path);
        for (RotCoilErrorHandler hook : {recordingHook, throwingHook}) {
            SCOPED_TRACE(std::string(c.name) +
                         (hook == recordingHook ? ", returning hook" : ", stopping hook") + ": " +
                         message);
            Loaded l = load(path, hook);
            EXPECT_EQ(l.messages, std::vector<std::string>{message});
            EXPECT_EQ(l.stopped, hook == throwingHook);
            EXPECT_EQ(l.out, loadingLine(path) + c.consoleTail);
            EXPECT_TRUE(isEmptyRecord(l.rd));
            freeLoaded(l);
        }
    }
}

TEST(RawLoaderFaults, ZeroRadiusWithAStoppingHookReleasesTheRecordFirst)
{
    // The zero radius is found only after the record is built; a hook that does not return
    // must not leave the record holding its matrices.
    ScratchDir dir;
    const std::string path = dir.file("zero.dat");
    RawLayout layout;
    layout.radiusLine = "Ref. radius: 0";
    writeFile(path, rawText(layout));
    Loaded l = load(path, throwingHook);
    EXPECT_TRUE(l.stopped);
    EXPECT_EQ(l.messages, std::vector<std::string>{"Called RotCoilData_toSI with rd->refr<=1e-10"});
    EXPECT_EQ(l.rd.u, nullptr);
    EXPECT_TRUE(isEmptyRecord(l.rd));
    freeLoaded(l);
}

TEST(RawLoaderFaults, HugeHarmonicCountDoesNotWrapIntoAValidOne)
{
    // 2^32 + 2 would become 2 if cut to 32 bits; it saturates and is refused.
    ScratchDir dir;
    const std::string path = dir.file("wrap.dat");
    RawLayout layout;
    layout.htermsLine = "Hterms: 4294967298";
    layout.normal = {{"0.3765", "-1.0742"}};
    layout.skew = {{"-0.0042", "0.0185"}};
    writeFile(path, rawText(layout));
    Loaded l = load(path);
    EXPECT_EQ(l.messages, std::vector<std::string>{"Bad number of harmonic terms 2147483647 in "
                                                   "raw file '" +
                                                   path + "'"});
    EXPECT_TRUE(isEmptyRecord(l.rd));
    freeLoaded(l);
}

TEST(RawLoader, ValueFollowedByJunkStillCounts)
{
    // The value is read like sscanf's " %d %d %lg": a number followed by junk is a number.
    ScratchDir dir;
    const std::string path = dir.file("junk.dat");
    writeFile(path, rawText(RawLayout()));
    Loaded reference = load(path);
    RawLayout layout;
    layout.normal[0][0] = "0.3765x";
    layout.normal[1][1] = "-1.0698,";
    layout.skew[0][3] = "0.000231 mT";
    writeFile(path, rawText(layout));
    Loaded l = load(path);
    EXPECT_TRUE(l.messages.empty());
    expectSameRecord(l.rd, reference.rd);
    freeLoaded(l);
    freeLoaded(reference);
}

} // namespace
