// Shared pieces of the series tests: a generated production series of quadrupoles with
// known offsets, rolls and harmonics, its tolerance file, and reading the CSV outputs.
#ifndef ROTCOIL_TESTS_SERIES_SERIESTESTTOOLS_H
#define ROTCOIL_TESTS_SERIES_SERIESTESTTOOLS_H

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchgen/BenchMagnet.h"
#include "record/RawFixtures.h"
#include "report/ReportTestTools.h"

namespace seriestest {

const std::string seriesProgram = ROTCOIL_SERIES_BINARY;
const std::string rotcoilProgram = ROTCOIL_BINARY;

constexpr int kTerms = 15;
constexpr double kGradient = 50.0;     // T/m
constexpr double kNominal = 0.0574;    // m: the length given to the analysis
constexpr double kCoilRadius = 0.020;  // m

// One magnet of the series, harmonics in units at 10 mm (the tolerance radius).
struct SeriesUnit {
    double x0, y0;       // centre seen from the coil axis, m
    double roll;         // rad
    double b3, a3, b4, b6, a5;
    double gradientFactor;
    int records;
    std::string expectFailed; // the checks that must fail, as series.csv lists them
};

// The tolerance file of the series (the README's example, with the main field of these
// magnets: 50 T/m over 57.4 mm).
inline const char *tolerancesToml()
{
    return "radius_mm = 10                 # the radius at which every unit below applies\n"
           "\n"
           "[main]\n"
           "nominal = 2.87\n"
           "relative = 2e-3\n"
           "\n"
           "[centre]\n"
           "max_offset_um = 50\n"
           "\n"
           "[roll]\n"
           "max_mrad = 2\n"
           "\n"
           "[harmonics]\n"
           "b3 = { max = 3.0, systematic = 1.0, random = 1.0 }\n"
           "a3 = { max = 3.0 }\n"
           "b6 = { max = 2.0, systematic = 1.5 }\n"
           "default = { max = 5.0 }\n";
}

// Thirty magnets: spread inside every limit, except a few placed outside one kind each
// (and one outside two). Magnet 5 sits just inside the centre limit (49.7 um).
// Magnet k of a series spread inside every limit.
inline SeriesUnit spreadUnit(int k)
{
    SeriesUnit u;
    u.x0 = 21.3e-6 * cos(0.9 * k + 0.2);
    u.y0 = 18.7e-6 * sin(1.3 * k + 0.1);
    u.roll = 1.13e-3 * sin(2.1 * k + 0.3);
    u.b3 = 0.37 + 1.61 * sin(1.7 * k);
    u.a3 = -0.29 + 0.83 * cos(1.1 * k);
    u.b4 = 0.52 * sin(0.7 * k);
    u.b6 = 0.23 + 0.41 * cos(2.3 * k);
    u.a5 = 0.17 * cos(0.5 * k);
    u.gradientFactor = 1 + 4.3e-4 * sin(1.9 * k);
    u.records = 3 + k % 5;
    return u;
}

inline std::vector<SeriesUnit> seriesUnits()
{
    std::vector<SeriesUnit> units;
    for (int k = 0; k < 30; k++)
        units.push_back(spreadUnit(k));
    units[3].b3 = 3.41;
    units[3].expectFailed = "b3.max";
    units[5].x0 = -42.3e-6;
    units[5].y0 = 26.1e-6;
    units[7].a3 = -3.27;
    units[7].expectFailed = "a3.max";
    units[11].b6 = 2.38;
    units[11].expectFailed = "b6.max";
    units[15].b4 = 5.62;
    units[15].a5 = -5.93;
    units[15].expectFailed = "b4.max;a5.max";
    units[19].x0 = 41.2e-6;
    units[19].y0 = -33.4e-6;
    units[19].expectFailed = "centre";
    units[23].roll = -2.37e-3;
    units[23].expectFailed = "roll";
    units[26].gradientFactor = 1.0031;
    units[26].expectFailed = "main";
    units[29].b3 = -3.08;
    units[29].x0 = 48.1e-6;
    units[29].y0 = 19.3e-6;
    units[29].expectFailed = "b3.max;centre";
    return units;
}

inline std::string unitName(int k)
{
    char name[32];
    snprintf(name, sizeof name, "PMQ_%02d_001", k + 1);
    return name;
}

// Writes the raw file of u at path; units at 10 mm become units at the coil's 20 mm.
inline bool writeUnit(const SeriesUnit &u, const std::string &path)
{
    const double gradient = kGradient * u.gradientFactor;
    double normal[kTerms] = {0}, skew[kTerms] = {0};
    auto at20 = [](double units10, int n) { return units10 * pow(2.0, n - 1); };
    normal[1] = gradient;
    normal[2] = BenchMagnet_coefficientFromUnits(at20(u.b3, 2), gradient, kCoilRadius, 2);
    skew[2] = BenchMagnet_coefficientFromUnits(at20(u.a3, 2), gradient, kCoilRadius, 2);
    normal[3] = BenchMagnet_coefficientFromUnits(at20(u.b4, 3), gradient, kCoilRadius, 3);
    skew[4] = BenchMagnet_coefficientFromUnits(at20(u.a5, 4), gradient, kCoilRadius, 4);
    normal[5] = BenchMagnet_coefficientFromUnits(at20(u.b6, 5), gradient, kCoilRadius, 5);
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = kTerms;
    m.normal = normal;
    m.skew = skew;
    m.x0 = u.x0;
    m.y0 = u.y0;
    m.roll = u.roll;
    m.refr = kCoilRadius;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = kNominal;
    m.records = u.records;
    m.seed = 0x5e71e5u;
    return BenchMagnet_writeRaw(&m, path.c_str()) == 1;
}

// A CSV file as rows of fields; fields in double quotes may hold commas.
inline std::vector<std::vector<std::string>> readCsv(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    const std::string text = rawfix::readFile(path);
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"')
            quoted = true;
        else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
        } else
            field += c;
        any = true;
    }
    if (any && (!field.empty() || !row.empty())) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// The rows of a CSV with a header, each as a map from column name to field.
inline std::vector<std::map<std::string, std::string>> readTable(const std::string &path)
{
    std::vector<std::map<std::string, std::string>> table;
    const std::vector<std::vector<std::string>> rows = readCsv(path);
    for (size_t r = 1; r < rows.size(); r++) {
        std::map<std::string, std::string> line;
        for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); c++)
            line[rows[0][c]] = rows[r][c];
        table.push_back(line);
    }
    return table;
}

inline double number(const std::string &text)
{
    return strtod(text.c_str(), nullptr);
}

// "b3", "a12": the name of a harmonic part.
inline std::string part(char normalOrSkew, int n)
{
    char name[16];
    snprintf(name, sizeof name, "%c%d", normalOrSkew, n);
    return name;
}

// "%.10g" of v, as the series table prints its numbers.
inline std::string tableText(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.10g", v);
    return text;
}

} // namespace seriestest

#endif
