// Shared pieces of the campaign tests: a generated production series with re-measured
// magnets and a reference magnet measured day after day, and looking into a database file
// as any SQLite reader would.
#ifndef ROTCOIL_TESTS_CAMPAIGN_CAMPAIGNTESTTOOLS_H
#define ROTCOIL_TESTS_CAMPAIGN_CAMPAIGNTESTTOOLS_H

#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "series/SeriesTestTools.h"

namespace campaigntest {

using namespace seriestest;

const std::string campaignProgram = ROTCOIL_CAMPAIGN_BINARY;

constexpr int kMagnets = 40;
// The magnets measured again after shimming, and what the shim did: b3 down to 0.31 units
// and the centre brought to a third of its offset.
const int kShimmed[] = {3, 8, 14, 21, 27, 35};
constexpr double kShimmedB3 = 0.31;

// Forty magnets inside every limit but a few, as the series tests' thirty are.
inline std::vector<SeriesUnit> productionUnits()
{
    std::vector<SeriesUnit> units;
    for (int k = 0; k < kMagnets; k++)
        units.push_back(spreadUnit(k));
    units[3].b3 = 3.41;   // fails b3.max as built, passes once shimmed
    units[14].x0 = 61.2e-6; // fails centre as built
    units[30].a3 = -3.27; // fails a3.max, never re-measured
    return units;
}

inline SeriesUnit shimmed(SeriesUnit u)
{
    u.b3 = kShimmedB3;
    u.x0 /= 3;
    u.y0 /= 3;
    u.records += 1;
    return u;
}

// The reference magnet's gradient factors: ten that set the limits, scattered by about 1.4e-5
// (their sample sigma); an eleventh drifted to 3.5 sigma above their mean, just outside the
// limits; a twelfth at 2.5 sigma below, just inside.
inline std::vector<double> referenceFactors()
{
    std::vector<double> f;
    double mean = 0, square = 0;
    for (int k = 0; k < 10; k++) {
        f.push_back(1 + 2e-5 * sin(2.3 * k + 0.4));
        mean += f.back() / 10;
    }
    for (int k = 0; k < 10; k++)
        square += (f[k] - mean) * (f[k] - mean);
    const double sigma = sqrt(square / 9);
    f.push_back(mean + 3.5 * sigma);
    f.push_back(mean - 2.5 * sigma);
    return f;
}

inline SeriesUnit referenceUnit(double factor)
{
    SeriesUnit u = productionUnits()[0];
    u.gradientFactor = factor;
    return u;
}

// One value of a query on a database file, as text ("" for none); error text on failure.
inline std::string sqlValue(const std::string &db, const std::string &sql)
{
    sqlite3 *handle = nullptr;
    std::string value;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        value = "error: open";
    } else {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            value = std::string("error: ") + sqlite3_errmsg(handle);
        else if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return value;
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The CSV text without one column (by its header name).
inline std::string withoutColumn(const std::string &path, const std::string &column)
{
    const std::vector<std::vector<std::string>> rows = readCsv(path);
    size_t drop = rows.empty() ? 0 : rows[0].size();
    for (size_t c = 0; !rows.empty() && c < rows[0].size(); c++)
        if (rows[0][c] == column)
            drop = c;
    std::string out;
    for (const std::vector<std::string> &row : rows) {
        for (size_t c = 0; c < row.size(); c++)
            if (c != drop)
                out += row[c] + "|";
        out += "\n";
    }
    return out;
}

} // namespace campaigntest

#endif
