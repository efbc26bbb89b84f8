// Shared pieces of the shimming tests: the programs, a generated quadrupole with the
// harmonics that shimming must remove, a holder of sixteen slots and the CSV outputs read back.
#ifndef ROTCOIL_TESTS_SHIM_SHIMTESTTOOLS_H
#define ROTCOIL_TESTS_SHIM_SHIMTESTTOOLS_H

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChildProgram.h"
#include "common/TestFiles.h"

namespace shimtest {

using childprog::RunResult;
using childprog::runProgram;
using testkit::readFile;
using testkit::ScratchDir;
using testkit::writeFile;

const std::string shimProgram = ROTCOIL_SHIM_BINARY;
const std::string benchgenProgram = ROTCOIL_BENCHGEN_BINARY;
const std::string rotcoilProgram = ROTCOIL_BINARY;

// The magnet: 50 T/m over a nominal 100 mm, measured by a coil of 10 mm radius, so that the
// generator's units are the tables' (at 10 mm); off the coil axis and rolled.
inline std::vector<std::string> magnetArgs()
{
    return {benchgenProgram, "--radius-mm", "10", "--nominal-length", "0.1", "--gradient", "50",
            "--normal-units", "2=12", "--skew-units", "2=-8", "--normal-units", "3=5",
            "--x0", "23.7e-6", "--y0", "-41.3e-6", "--roll", "1.73e-3", "--records", "1"};
}

// Sixteen slots at 14 mm for wires of 1 mm diameter, up to 57 mm long, cut to half a
// millimetre, correcting the sextupole and the octupole; `extra` is added at the end of the
// top table.
inline std::string geometryToml(const std::string &extra = "", double scale = 1.0)
{
    char scaleLine[64];
    snprintf(scaleLine, sizeof scaleLine, "scale = %.17g\n", scale);
    return "radius_mm = 14.0\n"
           "slots = 16\n"
           "first_angle_deg = 0.0\n"
           "wire_area_mm2 = 0.785\n"
           "max_length_mm = 57.0\n"
           "step_mm = 0.5\n"
           "bore_radius_mm = 15.5\n" +
           std::string(scaleLine) + extra +
           "[material]\n"
           "model = \"saturated\"\n"
           "mu0_ms_t = 2.0\n"
           "[target]\n"
           "harmonics = [\"b3\", \"a3\", \"b4\", \"a4\"]\n";
}

inline const char *tolerancesToml()
{
    return "radius_mm = 10\n"
           "[harmonics]\n"
           "b3 = { max = 0.5 }\n"
           "a3 = { max = 0.5 }\n"
           "b4 = { max = 0.5 }\n"
           "a4 = { max = 0.5 }\n";
}

// A CSV output of the shim (no quoted fields) as rows of fields.
inline std::vector<std::vector<std::string>> readCsv(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(field);
        if (!line.empty() && line.back() == ',')
            row.push_back("");
        rows.push_back(row);
    }
    return rows;
}

// A prediction file: part name -> {before, after}.
inline std::map<std::string, std::pair<double, double>> readPrediction(const std::string &path)
{
    std::map<std::string, std::pair<double, double>> parts;
    const auto rows = readCsv(path);
    for (size_t i = 1; i < rows.size(); i++)
        parts[rows[i][0]] = {strtod(rows[i][1].c_str(), nullptr),
                             strtod(rows[i][2].c_str(), nullptr)};
    return parts;
}

// rotcoil's units table as part name -> units (b1 .. bN from the normal column, a1 .. aN from
// the skew one), up to the blank line before its note.
inline std::map<std::string, double> readUnits(const std::string &path)
{
    std::map<std::string, double> parts;
    const auto rows = readCsv(path);
    for (size_t i = 1; i < rows.size() && rows[i].size() == 2; i++)
        for (int skew = 0; skew < 2; skew++) {
            char name[32];
            snprintf(name, sizeof name, "%c%zu", skew ? 'a' : 'b', i);
            parts[name] = strtod(rows[i][skew].c_str(), nullptr);
        }
    return parts;
}

} // namespace shimtest

#endif
