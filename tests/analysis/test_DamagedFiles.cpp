// Damaged raw files through the whole magnet pipeline: whatever the damage, the job either
// writes its four complete report files or reports one error and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/MagnetAnalysis.h"
#include "record/RawFixtures.h"

namespace {

using namespace rawfix;

const char *const kRawName = "PMQ_0302_0002_001.dat";

// Every message the loader and the pipeline can report, by its fixed beginning.
const char *const kKnownMessages[] = {
    "Cannot open raw file '",
    "No 'Ref. radius:' line in raw file '",
    "No 'Loop Lengths' line in raw file '",
    "No line after 'Loop Lengths' in raw file '",
    "Cannot read the loop lengths in raw file '",
    "No 'Hterms:' line in raw file '",
    "Bad number of harmonic terms ",
    "Raw file '",
    "Bad value line ",
    "No records in raw file '",
    "Called RotCoilData_toSI with rd->refr<=1e-10",
    "Cannot centre magnet from '",
    "Coefficient of harmonic ",
    "Centre and roll from '",
    "Main field from '",
    "Normal units of ",
    "Skew units of ",
};


bool isKnownMessage(const std::string &message)
{
    for (const char *start : kKnownMessages)
        if (message.rfind(start, 0) == 0)
            return true;
    return false;
}

std::set<std::string> filesIn(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the centred and aligned magnet, and its units at both radii, hold only numbers.
bool allFinite(const MagnetAnalysis &ma)
{
    if (!std::isfinite(ma.shift[0]) || !std::isfinite(ma.shift[1]) || !std::isfinite(ma.angle))
        return false;
    for (double radius : {ma.rd.refr, MAGNET_SECOND_RADIUS}) {
        RotCoilData at;
        if (!MagnetAnalysis_at(&ma, radius, &at))
            return false;
        bool finite = std::isfinite(at.pn[0][at.refp]);
        for (int32_t i = 0; i <= at.nharm; i++)
            finite = finite && std::isfinite(at.u[i][0]) && std::isfinite(at.u[i][1]);
        RotCoilData_free(&at);
        if (!finite)
            return false;
    }
    return true;
}

// What a job on the raw file should leave: the names of its report files, or none when the
// file is one that the loader or the centring refuses, or whose numbers overflow.
struct Expectation {
    bool refused = true;
    std::set<std::string> names;
    int32_t nharm = 0;
};

Expectation expectationFor(const std::string &rawPath)
{
    Expectation e;
    RotCoilData rd;
    {
        HookGuard guard(recordingHook);
        testing::internal::CaptureStdout();
        RotCoilData_loadRaw(&rd, rawPath.c_str(), 1.0);
        testing::internal::GetCapturedStdout();
    }
    if (!rd.u)
        return e;
    e.nharm = rd.nharm;
    e.refused = rd.nharm < 2 || rd.pn[0][1] * rd.pn[0][1] + rd.ps[0][1] * rd.ps[0][1] == 0.0;
    if (!e.refused) {
        MagnetAnalysis ma;
        HookGuard guard(recordingHook);
        testing::internal::CaptureStdout();
        e.refused = !MagnetAnalysis_run(&ma, rawPath.c_str(), 1.0, Complex{0.0, 0.0}) ||
                    !allFinite(ma);
        testing::internal::GetCapturedStdout();
        MagnetAnalysis_free(&ma);
    }
    if (!e.refused) {
        char name[160];
        for (double radiusMm : {rd.refr * 1000, 10.0})
            for (const char *kind : {"csv", "tex"}) {
                snprintf(name, sizeof name, "%sunits%lgmm.%s", kRawName, radiusMm, kind);
                e.names.insert(name);
            }
    }
    RotCoilData_free(&rd);
    return e;
}

// Runs the job on bytes with each kind of hook and checks what it leaves. Returns false
// after the first failed check, so that a broken build does not flood the log.
bool survives(const ScratchDir &dir, const std::string &bytes, const std::string &label)
{
    const std::string inDir = dir.file("in"), outDir = dir.file("out");
    std::filesystem::create_directories(inDir);
    std::filesystem::create_directories(outDir);
    const std::string rawPath = inDir + "/" + kRawName;
    writeFile(rawPath, bytes);
    const Expectation expected = expectationFor(rawPath);

    for (RotCoilErrorHandler hook : {throwingHook, recordingHook}) {
        SCOPED_TRACE(label + (hook == throwingHook ? ", stopping hook" : ", returning hook"));
        std::vector<std::string> messages;
        {
            WorkingDir cd(outDir);
            HookGuard guard(hook);
            testing::internal::CaptureStdout();
            try {
                processMagnet(rawPath.c_str(), 1.0, Complex{0.0, 0.0});
            } catch (const HookStop &) {
            }
            testing::internal::GetCapturedStdout();
            messages = hookMessages;
        }
        const std::set<std::string> files = filesIn(outDir);
        bool ok = true;
        if (expected.refused) {
            ok &= messages.size() == 1 && isKnownMessage(messages[0]);
            EXPECT_EQ(messages.size(), 1u);
            if (!messages.empty()) {
                EXPECT_TRUE(isKnownMessage(messages[0])) << messages[0];
            }
            EXPECT_TRUE(files.empty())
                << files.size() << " files after '" << (messages.empty() ? "" : messages[0]) << "'";
            ok &= files.empty();
        } else {
            EXPECT_TRUE(messages.empty()) << messages[0];
            EXPECT_EQ(files, expected.names);
            ok &= messages.empty() && files == expected.names;
            // Each file complete: the CSV ends with its note, the LaTeX with its last line.
            for (const std::string &name : files) {
                const std::string text = readFile(outDir + "/" + name);
                if (endsWith(name, ".csv")) {
                    const bool complete =
                        text.find("\nDisplaced magnet by DX=") != std::string::npos &&
                        endsWith(text, " degrees)\n") &&
                        std::count(text.begin(), text.end(), '\n') == expected.nharm + 4;
                    EXPECT_TRUE(complete) << name;
                    ok &= complete;
                } else {
                    const bool complete = text.rfind("\\documentclass{article}\n", 0) == 0 &&
                                          endsWith(text, "\n\\end{table}\n\\end{document}");
                    EXPECT_TRUE(complete) << name;
                    ok &= complete;
                }
            }
        }
        for (const std::string &name : files)
            std::filesystem::remove(outDir + "/" + name);
        if (!ok)
            return false;
    }
    return true;
}

std::vector<std::string> goodLines()
{
    return rawLines(RawLayout());
}

std::string goodText()
{
    return joinLines(goodLines());
}

TEST(DamagedFiles, TheGoodFileWritesItsFourReports)
{
    ScratchDir dir;
    const std::string rawPath = dir.file(kRawName);
    writeFile(rawPath, goodText());
    const Expectation e = expectationFor(rawPath);
    EXPECT_FALSE(e.refused);
    EXPECT_EQ(e.names, (std::set<std::string>{"PMQ_0302_0002_001.datunits20mm.csv",
                                              "PMQ_0302_0002_001.datunits20mm.tex",
                                              "PMQ_0302_0002_001.datunits10mm.csv",
                                              "PMQ_0302_0002_001.datunits10mm.tex"}));
    EXPECT_TRUE(survives(dir, goodText(), "good file"));
}

TEST(DamagedFiles, TruncatedAtEveryOffset)
{
    ScratchDir dir;
    const std::string good = goodText();
    for (size_t size = 0; size < good.size(); size++)
        if (!survives(dir, good.substr(0, size), "cut to " + std::to_string(size) + " bytes"))
            return;
}

TEST(DamagedFiles, BytesFlippedAtRandomPositions)
{
    ScratchDir dir;
    const std::string good = goodText();
    std::mt19937 random(0x2385u);
    std::uniform_int_distribution<size_t> position(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255), flips(1, 3);
    for (int i = 0; i < 400; i++) {
        std::string bytes = good;
        std::string label = "flipped";
        const int count = flips(random);
        for (int k = 0; k < count; k++) {
            const size_t at = position(random);
            bytes[at] = static_cast<char>(byte(random));
            label += ' ';
            label += std::to_string(at);
            label += '=';
            label += std::to_string(static_cast<unsigned char>(bytes[at]));
        }
        if (!survives(dir, bytes, label))
            return;
    }
}

TEST(DamagedFiles, LinesDeletedOrDuplicated)
{
    ScratchDir dir;
    const std::vector<std::string> lines = goodLines();
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> deleted = lines, doubled = lines;
        deleted.erase(deleted.begin() + static_cast<long>(i));
        doubled.insert(doubled.begin() + static_cast<long>(i), lines[i]);
        if (!survives(dir, joinLines(deleted), "line " + std::to_string(i + 1) + " deleted") ||
            !survives(dir, joinLines(doubled), "line " + std::to_string(i + 1) + " doubled"))
            return;
    }
}

TEST(DamagedFiles, HugeAndNonFiniteNumbers)
{
    ScratchDir dir;
    const char *const values[] = {"1e308", "-1e308", "1e309", "1e-320", "1e-400",
                                  "nan",   "-nan",   "inf",   "-inf",   "0"};
    // Every value of the first record in turn, and every value of both records at once.
    for (const char *value : values) {
        for (int half = 0; half < 2; half++)
            for (size_t k = 0; k < 4; k++) {
                RawLayout layout;
                (half ? layout.skew : layout.normal)[0][k] = value;
                if (!survives(dir, rawText(layout),
                              std::string(value) + " at " + (half ? "skew " : "normal ") +
                                  std::to_string(k)))
                    return;
            }
        RawLayout all;
        for (auto *part : {&all.normal, &all.skew})
            for (auto &record : *part)
                std::fill(record.begin(), record.end(), value);
        if (!survives(dir, rawText(all), std::string("every value ") + value))
            return;
    }
    const char *const radii[] = {"nan",      "-nan",   "inf",  "-inf",
                                 "1e308",    "1e-300", "1e-7", "99999999999999999999",
                                 "20 mm 30", "0x14"};
    for (const char *radius : radii) {
        RawLayout layout;
        layout.radiusLine = std::string("Ref. radius: ") + radius;
        if (!survives(dir, rawText(layout), std::string("radius ") + radius))
            return;
    }
    const char *const lengths[] = {"nan nan", "inf -inf",      "1e308 1e308",
                                   "0 0",     "1e-320 1e-320", "0.0252 nan"};
    for (const char *loop : lengths) {
        RawLayout layout;
        layout.lengthsLine = loop;
        if (!survives(dir, rawText(layout), std::string("loop lengths ") + loop))
            return;
    }
    const char *const counts[] = {
        "2", "3", "5", "1", "2147483647", "-2147483648", "18446744073709551617", "4294967300"};
    for (const char *count : counts) {
        RawLayout layout;
        layout.htermsLine = std::string("Hterms: ") + count;
        if (!survives(dir, rawText(layout), std::string("Hterms ") + count))
            return;
    }
    // Huge integers on the value lines do not matter.
    std::string text = goodText();
    for (size_t at = 0; (at = text.find("\n  2 0 ", at)) != std::string::npos; at += 8)
        text.replace(at, 7, "\n  99999999999999999999 -99999999999999999999 ");
    if (!survives(dir, text, "huge integers"))
        return;
}

// 2 MiB of digits and of letters: longer than the raw reader's 1 MiB buffer.
const std::string &bigDigits()
{
    static const std::string text(2u << 20, '7');
    return text;
}

const std::string &bigJunk()
{
    static const std::string text(2u << 20, 'j');
    return text;
}

TEST(DamagedFiles, TwoMebibyteLines)
{
    ScratchDir dir;
    struct Place {
        const char *name;
        void (*change)(RawLayout &);
    };
    const Place places[] = {
        {"preamble", [](RawLayout &s) { s.preamble.push_back(bigJunk()); }},
        {"radius", [](RawLayout &s) { s.radiusLine = "Ref. radius: " + bigDigits(); }},
        {"radius fraction", [](RawLayout &s) { s.radiusLine = "Ref. radius: 20." + bigDigits(); }},
        {"after radius", [](RawLayout &s) { s.afterRadius.push_back(bigJunk()); }},
        {"loop lengths", [](RawLayout &s) { s.lengthsLine = " 0.0252 0." + bigDigits(); }},
        {"hterms", [](RawLayout &s) { s.htermsLine = "Hterms: " + bigDigits(); }},
        {"dropped line", [](RawLayout &s) { s.dropped = bigJunk(); }},
        {"value", [](RawLayout &s) { s.normal[1][1] = bigDigits(); }},
        {"value fraction", [](RawLayout &s) { s.skew[0][2] = "0." + bigDigits(); }},
        {"junk value", [](RawLayout &s) { s.skew[1][3] = bigJunk(); }},
        {"between blocks", [](RawLayout &s) { s.betweenBlocks.push_back(bigJunk()); }},
    };
    for (const Place &place : places) {
        RawLayout layout;
        place.change(layout);
        if (!survives(dir, rawText(layout), std::string("2 MiB line: ") + place.name))
            return;
    }
}

} // namespace
