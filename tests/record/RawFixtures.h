// Shared pieces of the raw-file tests: the common file helpers and error hooks (from
// common/), and a small well-formed raw coil file built from a table of values and laid out
// by the generator library's raw-file writer.
#ifndef ROTCOIL_TESTS_RECORD_RAWFIXTURES_H
#define ROTCOIL_TESTS_RECORD_RAWFIXTURES_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchgen/RawFile.h"
#include "common/HookRecorder.h"
#include "common/TestFiles.h"
#include "record/RotCoilData.h"

namespace rawfix {

using testkit::folderContents;
using testkit::HookGuard;
using testkit::hookMessages;
using testkit::HookStop;
using testkit::lastLine;
using testkit::readFile;
using testkit::recordingHook;
using testkit::ScratchDir;
using testkit::throwingHook;
using testkit::WorkingDir;
using testkit::writeFile;

// A raw coil file, part by part. Value lines are "  <k+1> <half> <text>" (the writer's
// default), so the two integers differ from line to line and never equal the harmonic index.
struct RawLayout {
    std::vector<std::string> preamble = {"Rotating coil bench 2, PMQ acceptance run 17",
                                         "Operator: magnet lab"};
    std::string radiusLine = "Ref. radius: 20.0 mm";
    std::vector<std::string> afterRadius = {"Coil speed: 1.0 Hz"};
    std::string lengthsKey = "Loop Lengths";
    std::string lengthsLine = " 0.0252 0.0487";
    std::vector<std::string> afterLengths = {"Integrator gain 10"};
    std::string htermsLine = "Hterms: 4";
    std::vector<std::string> afterHterms = {"Records follow"};
    // Per record, per harmonic index: the value texts of the normal and the skew part.
    std::vector<std::vector<std::string>> normal = {
        {"0.3765", "-1.0742", "0.00312", "0.000713"},
        {"0.3811", "-1.0698", "0.00287", "0.000684"},
    };
    std::vector<std::vector<std::string>> skew = {
        {"-0.0042", "0.0185", "-0.000914", "0.000231"},
        {"-0.0047", "0.0179", "-0.000861", "0.000244"},
    };
    std::string dropped = " -- skew --";
    std::vector<std::string> betweenBlocks = {"# block done"};
};

// T coil and D/Q coil lengths of the default lengthsLine, metres.
constexpr double kTCoil = 0.0252;
constexpr double kDqCoil = 0.0487;
constexpr double kRadius = 0.020;

// The pointers of a list of lines, for the writer's layout.
inline std::vector<const char *> linePointers(const std::vector<std::string> &lines)
{
    std::vector<const char *> pointers;
    for (const std::string &line : lines)
        pointers.push_back(line.c_str());
    return pointers;
}

inline int collectLine(void *context, const char *line, size_t length)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
    return 1;
}

// The file's lines, as the generator library's raw-file writer lays them out.
inline std::vector<std::string> rawLines(const RawLayout &layout)
{
    const std::vector<const char *> preamble = linePointers(layout.preamble),
                                    afterRadius = linePointers(layout.afterRadius),
                                    afterLengths = linePointers(layout.afterLengths),
                                    afterHterms = linePointers(layout.afterHterms),
                                    betweenBlocks = linePointers(layout.betweenBlocks);
    auto lines = [](const std::vector<const char *> &v) {
        return RawLines{v.data(), static_cast<int32_t>(v.size())};
    };
    RawFileLayout raw;
    RawFileLayout_init(&raw);
    raw.preamble = lines(preamble);
    raw.radiusLine = layout.radiusLine.c_str();
    raw.afterRadius = lines(afterRadius);
    raw.lengthsKey = layout.lengthsKey.c_str();
    raw.lengthsLine = layout.lengthsLine.c_str();
    raw.afterLengths = lines(afterLengths);
    raw.htermsLine = layout.htermsLine.c_str();
    raw.afterHterms = lines(afterHterms);
    raw.dropped = layout.dropped.c_str();
    raw.afterBlock = lines(betweenBlocks);

    std::vector<std::string> out;
    RawWriter w;
    RawWriter_begin(&w, collectLine, &out);
    RawWriter_header(&w, &raw);
    for (size_t r = 0; r < layout.normal.size(); r++) {
        const std::vector<const char *> normal = linePointers(layout.normal[r]),
                                        skew = linePointers(layout.skew[r]);
        RawWriter_recordTexts(&w, &raw, static_cast<int32_t>(r), normal.data(),
                              static_cast<int32_t>(normal.size()), skew.data(),
                              static_cast<int32_t>(skew.size()));
    }
    if (!RawWriter_finish(&w))
        throw std::runtime_error("the raw-file writer failed");
    return out;
}

// The lines joined, each followed by eol.
inline std::string joinLines(const std::vector<std::string> &lines, const std::string &eol = "\n")
{
    std::string text;
    for (const std::string &line : lines)
        text += line + eol;
    return text;
}

inline std::string rawText(const RawLayout &layout, const std::string &eol = "\n")
{
    return joinLines(rawLines(layout), eol);
}

// Raw files that every loader refuses, each with its own message: a block cut short, a
// value that is not a number, no record at all, a zero radius.
struct DamagedRaw {
    const char *name;
    RawLayout layout;
};

inline std::vector<DamagedRaw> damagedRawFiles()
{
    DamagedRaw cut{"cut", RawLayout()};
    cut.layout.skew[1].pop_back();
    cut.layout.betweenBlocks.clear();
    DamagedRaw bad{"bad value", RawLayout()};
    bad.layout.normal[1][2] = "abc";
    DamagedRaw none{"no records", RawLayout()};
    none.layout.normal.clear();
    none.layout.skew.clear();
    DamagedRaw flat{"zero radius", RawLayout()};
    flat.layout.radiusLine = "Ref. radius: 0";
    return {cut, bad, none, flat};
}

} // namespace rawfix

#endif
