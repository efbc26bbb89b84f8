// Self-check tables of the harmonics record: file layout, the grid, the size of the
// difference, divergence and curl columns, and the caller's record left alone.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "record/RotCoilData.h"

namespace {

std::vector<std::string> &reported()
{
    static std::vector<std::string> messages;
    return messages;
}

void recordError(const char *message) { reported().push_back(message); }

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string g16(double v)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.16lg", v);
    return buffer;
}

// The 21 grid values, by the same repeated addition the checks use.
std::vector<double> gridValues()
{
    std::vector<double> values;
    double v = -0.01;
    for (int k = 0; k < 21; k++) {
        values.push_back(v);
        v = v + 0.001;
    }
    return values;
}

// Matrix CSV text of m, built value by value.
std::string csvText(Matrix m)
{
    std::string text;
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        for (int32_t j = 0; j < Matrix_cols(m); j++)
            text += g16(m[i][j]) + (j + 1 < Matrix_cols(m) ? "," : "\n");
    return text;
}

// A grid table read back: the values of each data line, the point first.
struct GridTable {
    std::vector<std::vector<double>> rows;
    std::vector<std::string> lines; // data lines without their line end
};

// Checks the layout shared by the three tables: the exact header, 441 data lines of
// `count` "%.16lg" values (and a closing comma when `trailingComma`), the points in grid
// order with x outer, every line ended by '\n'.
GridTable readGridTable(const char *path, const char *header, size_t count, bool trailingComma)
{
    GridTable table;
    const std::string text = readFile(path);
    EXPECT_FALSE(text.empty()) << path;
    if (text.empty())
        return table;
    EXPECT_EQ(text.back(), '\n') << path;
    std::vector<std::string> lines = split(text, '\n');
    lines.pop_back(); // the empty remainder after the last line end
    EXPECT_EQ(lines.size(), 442u) << path;
    if (lines.size() != 442u)
        return table;
    EXPECT_EQ(lines[0] + "\n", header) << path;

    const std::vector<double> grid = gridValues();
    for (size_t k = 1; k < lines.size(); k++) {
        std::vector<std::string> fields = split(lines[k], ',');
        if (trailingComma) {
            EXPECT_EQ(fields.back(), "") << path << " line " << k + 1;
            fields.pop_back();
        }
        EXPECT_EQ(fields.size(), count) << path << " line " << k + 1;
        EXPECT_EQ(fields[0], g16(grid[(k - 1) / 21])) << path << " line " << k + 1;
        EXPECT_EQ(fields[1], g16(grid[(k - 1) % 21])) << path << " line " << k + 1;
        std::vector<double> values;
        for (const std::string &field : fields) {
            const double v = strtod(field.c_str(), nullptr);
            // Printing the read value again gives the same text only for "%.16lg".
            EXPECT_EQ(g16(v), field) << path << " line " << k + 1;
            values.push_back(v);
        }
        table.rows.push_back(values);
        table.lines.push_back(lines[k]);
    }
    return table;
}

// S(r) = sum |C_n| r^n over row 0, or with derivative k the sum for the k-th derivative.
// An evaluation of the series at |z| = r is within 32 eps S(r) of the exact sum: z^n is
// off by about 3n rounding units (u = eps/2) of |z|^n, each term adds a few more and the
// 15 additions at most 15u of the running sum.
double magnitudeSum(const RotCoilData &rd, double r, int derivative)
{
    double sum = 0.0;
    for (int32_t n = derivative; n < rd.nharm; n++) {
        double factor = 1.0;
        for (int k = 0; k < derivative; k++)
            factor *= n - k;
        sum += factor * std::hypot(rd.pn[0][n], rd.ps[0][n]) * std::pow(r, n - derivative);
    }
    return sum;
}

// A record with transform-ready scalars (reference radius, length, reference harmonic).
RotCoilData makeRecord(int32_t nrows, int32_t nharm, uint32_t refp)
{
    RotCoilData rd;
    RotCoilData_alloc(&rd, nrows, nharm);
    rd.refr = 0.02;
    rd.length = 0.2385;
    rd.refp = refp;
    rd.refsk = 0;
    return rd;
}

// A measured-looking quadrupole of 15 terms: gradient 47.3 T/m in every row, each other
// normal and skew term (the skew quadrupole included) a random value within +-50 units at
// 20 mm.
RotCoilData makeQuadrupole(int32_t nrows, unsigned seed)
{
    const double g = 47.3, R = 0.02;
    RotCoilData rd = makeRecord(nrows, 15, 1);
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> units(-50.0, 50.0);
    for (int32_t r = 0; r < nrows; r++)
        for (int32_t n = 0; n < rd.nharm; n++) {
            const double scale = g * R * 1e-4 / std::pow(R, n);
            rd.pn[r][n] = n == 1 ? g : units(gen) * scale;
            rd.ps[r][n] = units(gen) * scale;
        }
    RotCoilData_toUnits(&rd);
    return rd;
}

// The three tables as their stated computations give them. The order of operations decides
// the last bits of the difference, div and curl columns, which are rounding noise and so
// show in the text; only a bit-for-bit comparison can see it.
std::string referenceTables(const RotCoilData &rd)
{
    const std::vector<double> grid = gridValues();
    const double c = cos(0.5), s = sin(0.5), h = 1e-6;
    RotCoilData turned, moved;
    RotCoilData_copy(&turned, &rd);
    RotCoilData_rotate(&turned, 0.5);
    RotCoilData_copy(&moved, &rd);
    RotCoilData_translate(&moved, 0.002, 0.001);
    std::string rot = "px,y,qx,y,Bpx,y,Bqx,y,Bdiffx,y\n";
    std::string tra = "px,y,Bpx,y,Bqx,y,Bdiffx,y\n";
    std::string mxw = "px,y,div,curl\n";
    for (double x : grid)
        for (double y : grid) {
            const Complex B = RotCoilData_field(&rd, x, y, 0);
            const double bpx = B.re * c - B.im * s, bpy = B.re * s + B.im * c;
            const double qx = x * c - y * s, qy = x * s + y * c;
            const Complex Bq = RotCoilData_field(&turned, qx, qy, 0);
            for (double v : {x, y, qx, qy, bpx, bpy, Bq.re, Bq.im, Bq.re - bpx})
                rot += g16(v) + ",";
            rot += g16(Bq.im - bpy) + "\n";

            const Complex Bt = RotCoilData_field(&moved, x + 0.002, y + 0.001, 0);
            for (double v : {x, y, B.re, B.im, Bt.re, Bt.im, Bt.re - B.re})
                tra += g16(v) + ",";
            tra += g16(Bt.im - B.im) + "\n";

            const Complex xp = RotCoilData_field(&rd, x + h, y, 0);
            const Complex xm = RotCoilData_field(&rd, x - h, y, 0);
            const Complex yp = RotCoilData_field(&rd, x, y + h, 0);
            const Complex ym = RotCoilData_field(&rd, x, y - h, 0);
            const double div = ((xp.re - xm.re) + yp.im - ym.im) * 1e6;
            const double curl = (ym.re + ((xp.im - xm.im) - yp.re)) * 1e6;
            for (double v : {x, y, div, curl})
                mxw += g16(v) + ",";
            mxw += "\n";
        }
    RotCoilData_free(&turned);
    RotCoilData_free(&moved);
    return rot + tra + mxw;
}

class RotCoilSelfCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedHook = RotCoilData_onError;
        RotCoilData_onError = recordError;
        reported().clear();
        home = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(home);
        RotCoilData_onError = savedHook;
    }
    RotCoilErrorHandler savedHook = nullptr;
    testkit::ScratchDir scratch; // removed with the fixture
    const std::filesystem::path dir = scratch.path();
    std::filesystem::path home;
};

const char ROTATION_HEADER[] = "px,y,qx,y,Bpx,y,Bqx,y,Bdiffx,y\n";
const char TRANSLATION_HEADER[] = "px,y,Bpx,y,Bqx,y,Bdiffx,y\n";
const char MAXWELL_HEADER[] = "px,y,div,curl\n";

TEST(RotCoilSelfCheckGrid, Values)
{
    // The grid comes from repeated addition, which leaves the second and twentieth values
    // one unit in the last place off the decimal grid.
    const std::vector<double> grid = gridValues();
    EXPECT_EQ(g16(grid[0]), "-0.01");
    EXPECT_EQ(g16(grid[1]), "-0.009000000000000001");
    EXPECT_EQ(g16(grid[10]), "0");
    EXPECT_EQ(g16(grid[19]), "0.009000000000000001");
    EXPECT_EQ(g16(grid[20]), "0.01");
}

TEST_F(RotCoilSelfCheck, QuadrupoleTables)
{
    RotCoilData rd = makeQuadrupole(1, 2385);
    EXPECT_EQ(RotCoilData_testRotation(rd), 1);
    EXPECT_EQ(RotCoilData_testTranslation(rd), 1);
    EXPECT_EQ(RotCoilData_testMaxwell(rd), 1);
    EXPECT_TRUE(reported().empty());

    const GridTable rot = readGridTable("rotation_test.csv", ROTATION_HEADER, 10, false);
    const GridTable tra = readGridTable("translation_test.csv", TRANSLATION_HEADER, 8, false);
    const GridTable mxw = readGridTable("maxwell_test.csv", MAXWELL_HEADER, 4, true);
    ASSERT_EQ(rot.rows.size(), 441u);
    ASSERT_EQ(tra.rows.size(), 441u);
    ASSERT_EQ(mxw.rows.size(), 441u);
    for (const GridTable *t : {&rot, &tra, &mxw}) {
        EXPECT_EQ(t->lines[0].rfind("-0.01,-0.01,", 0), 0u);
        EXPECT_EQ(t->lines[21].rfind("-0.009000000000000001,-0.01,", 0), 0u);
        EXPECT_EQ(t->lines[440].rfind("0.01,0.01,", 0), 0u);
    }

    const double c = cos(0.5), s = sin(0.5), eps = DBL_EPSILON, h = 1e-6;
    const double dx = 0.002, dy = 0.001, d = std::hypot(dx, dy);
    double worstMaxwellBound = 0.0;
    for (size_t k = 0; k < 441; k++) {
        SCOPED_TRACE(testing::Message() << "data line " << k + 1);
        const double x = rot.rows[k][0], y = rot.rows[k][1], p = std::hypot(x, y);
        // Printed values carry 16 significant digits: within 1e-15 of their magnitude.
        const Complex B = RotCoilData_field(&rd, x, y, 0);
        const double print = 1e-15 * (std::fabs(B.re) + std::fabs(B.im));

        // Rotation: q is p turned by +0.5 and Bp the field vector turned with it.
        const std::vector<double> &r = rot.rows[k];
        EXPECT_NEAR(r[2], x * c - y * s, 1e-15 * p);
        EXPECT_NEAR(r[3], x * s + y * c, 1e-15 * p);
        EXPECT_NEAR(r[4], B.re * c - B.im * s, print);
        EXPECT_NEAR(r[5], B.re * s + B.im * c, print);
        // Rotated copy against rotated field. The field at p is within 32 eps S of the
        // exact series (S = sum |C_n| |p|^n, S' its derivative sum); turning it with cos
        // and sin makes that at most 44 eps S, plus 4 eps S for their rounding and the
        // products. The rotated coefficients are within 5 eps of exact and the copy's
        // evaluation adds 32 eps S; q is off by at most 4 eps |p|, which moves that field
        // by 4 eps |p| S'. About 86 eps S + 4 eps |p| S' in all, covered with room.
        const double rotBound = 128 * eps * magnitudeSum(rd, p, 0) +
                                8 * eps * p * magnitudeSum(rd, p, 1);
        EXPECT_LE(std::fabs(r[8]), rotBound);
        EXPECT_LE(std::fabs(r[9]), rotBound);

        // Translation: Bp is the field at p. The moved coefficients C'_k are sums over
        // l >= k of C(l,k) C_l (-d)^(l-k), each within 31 eps of the sum of its terms'
        // magnitudes, which adds to 31 eps S(|q| + |d|) at q. The two evaluations add
        // 32 eps S each and rounding q (eps |q|) moves the copy's field by eps |q| S';
        // with |q| <= |p| + |d| about 95 eps S(|p| + 2|d|) in all, covered with room.
        const std::vector<double> &t = tra.rows[k];
        EXPECT_NEAR(t[2], B.re, print);
        EXPECT_NEAR(t[3], B.im, print);
        const double far = p + 2 * d;
        const double traBound = 128 * eps * magnitudeSum(rd, far, 0) +
                                2 * eps * (p + d) * magnitudeSum(rd, far, 1);
        EXPECT_LE(std::fabs(t[6]), traBound);
        EXPECT_LE(std::fabs(t[7]), traBound);

        // Maxwell: div and curl vanish for the exact series. What is left:
        //  - truncation: F(z+h) - F(z-h) = 2h F' + R with |R| <= h^3/3 max|F'''|, alike for
        //    the y step, so after the scale 1/h at most (2/3) h^2 M3, M3 bounding |F'''|
        //    within |z| + h;
        //  - rounding: four evaluations within 32 eps S each (64 allowed), a few eps S in
        //    the sums, all scaled by 1e6;
        //  - the four rounded points, off by at most 2^-59 m each, times |F'| <= M1.
        const double r3 = p + h;
        const double maxwellBound = (2.0 / 3.0) * h * h * magnitudeSum(rd, r3, 3) +
                                    1e6 * 260 * eps * magnitudeSum(rd, r3, 0) +
                                    1e6 * 4 * std::ldexp(1.0, -59) * magnitudeSum(rd, r3, 1);
        worstMaxwellBound = std::max(worstMaxwellBound, maxwellBound);
        EXPECT_LE(std::fabs(mxw.rows[k][2]), maxwellBound);
        EXPECT_LE(std::fabs(mxw.rows[k][3]), maxwellBound);
    }
    // For this magnet the bound stays below 1e-6 over the whole grid.
    EXPECT_LT(worstMaxwellBound, 1e-6);

    EXPECT_EQ(readFile("rotation_test.csv") + readFile("translation_test.csv") +
                  readFile("maxwell_test.csv"),
              referenceTables(rd));

    // The four dumps: the record's coefficients and those of a copy moved by (2, 1) mm.
    RotCoilData moved;
    RotCoilData_copy(&moved, &rd);
    RotCoilData_translate(&moved, dx, dy);
    EXPECT_EQ(readFile("c_pn.csv"), csvText(rd.pn));
    EXPECT_EQ(readFile("c_ps.csv"), csvText(rd.ps));
    EXPECT_EQ(readFile("d_pn.csv"), csvText(moved.pn));
    EXPECT_EQ(readFile("d_ps.csv"), csvText(moved.ps));
    RotCoilData_free(&moved);
    RotCoilData_free(&rd);
}

TEST_F(RotCoilSelfCheck, UniformField)
{
    const double B0 = 0.8173;
    RotCoilData rd = makeRecord(1, 1, 0);
    rd.pn[0][0] = B0;
    RotCoilData_toUnits(&rd);
    EXPECT_EQ(RotCoilData_testRotation(rd), 1);
    EXPECT_EQ(RotCoilData_testMaxwell(rd), 1);
    EXPECT_TRUE(reported().empty());

    // The four evaluations of a point give identical values: exact zeros.
    const GridTable mxw = readGridTable("maxwell_test.csv", MAXWELL_HEADER, 4, true);
    for (const std::vector<double> &row : mxw.rows) {
        EXPECT_EQ(row[2], 0.0);
        EXPECT_EQ(row[3], 0.0);
    }
    // Bp is (-B0 sin, B0 cos) to print precision; the rotated dipole reproduces it within
    // a few roundings of B0.
    const GridTable rot = readGridTable("rotation_test.csv", ROTATION_HEADER, 10, false);
    ASSERT_EQ(rot.rows.size(), 441u);
    for (const std::vector<double> &row : rot.rows) {
        EXPECT_NEAR(row[4], -B0 * sin(0.5), 1e-15 * B0);
        EXPECT_NEAR(row[5], B0 * cos(0.5), 1e-15 * B0);
        EXPECT_LE(std::fabs(row[8]), 4 * DBL_EPSILON * B0);
        EXPECT_LE(std::fabs(row[9]), 4 * DBL_EPSILON * B0);
    }
    RotCoilData_free(&rd);
}

TEST_F(RotCoilSelfCheck, PureQuadrupole)
{
    const double G = -23.85;
    RotCoilData rd = makeRecord(1, 2, 1);
    rd.pn[0][1] = G;
    RotCoilData_toUnits(&rd);
    EXPECT_EQ(RotCoilData_testTranslation(rd), 1);
    EXPECT_EQ(RotCoilData_testMaxwell(rd), 1);
    EXPECT_TRUE(reported().empty());

    // Bx = G y does not change along x nor By = G x along y: div is exactly 0. The curl
    // sums G(y-h), 2Gh and -G(y+h), values below |G| 0.012, with four roundings of
    // products and sums and four points rounded by at most 2^-60 m, scaled by 1e6.
    const GridTable mxw = readGridTable("maxwell_test.csv", MAXWELL_HEADER, 4, true);
    for (const std::vector<double> &row : mxw.rows) {
        EXPECT_EQ(row[2], 0.0);
        EXPECT_LE(std::fabs(row[3]), 1e6 * 8 * DBL_EPSILON * std::fabs(G) * 0.012);
    }
    const GridTable tra = readGridTable("translation_test.csv", TRANSLATION_HEADER, 8, false);
    for (const std::vector<double> &row : tra.rows) {
        EXPECT_NEAR(row[2], G * row[1], 1e-15 * std::fabs(G) * 0.01);
        EXPECT_NEAR(row[3], G * row[0], 1e-15 * std::fabs(G) * 0.01);
    }
    RotCoilData_free(&rd);
}

TEST_F(RotCoilSelfCheck, OctupoleCurlIsTheCubicTruncation)
{
    // For a cubic the central differences are exact up to their h^3 term: with a normal
    // octupole K z^3 they give a curl of 4 h^2 K after the scale 1e6 = 1/h (2 h^2 K with
    // 1/(2h)) and no divergence. The rounding of the four evaluations and points is
    // bounded as for any record (1e6 260 eps S + 1e6 4 2^-59 S'), here near 4 % of 4 h^2 K.
    const double K = 2.385e5, h = 1e-6;
    RotCoilData rd = makeRecord(1, 4, 3);
    rd.pn[0][3] = K;
    RotCoilData_toUnits(&rd);
    EXPECT_EQ(RotCoilData_testMaxwell(rd), 1);
    EXPECT_TRUE(reported().empty());
    const GridTable mxw = readGridTable("maxwell_test.csv", MAXWELL_HEADER, 4, true);
    ASSERT_EQ(mxw.rows.size(), 441u);
    for (const std::vector<double> &row : mxw.rows) {
        const double r = std::hypot(row[0], row[1]) + h;
        const double rounding = 1e6 * 260 * DBL_EPSILON * K * r * r * r +
                                1e6 * 4 * std::ldexp(1.0, -59) * 3 * K * r * r;
        EXPECT_NEAR(row[2], 0.0, rounding);
        EXPECT_NEAR(row[3], 4 * h * h * K, rounding);
    }
    RotCoilData_free(&rd);
}

TEST_F(RotCoilSelfCheck, NoHarmonics)
{
    RotCoilData rd = makeRecord(1, 0, 0);
    EXPECT_EQ(RotCoilData_testMaxwell(rd), 1);
    EXPECT_TRUE(reported().empty());
    const GridTable mxw = readGridTable("maxwell_test.csv", MAXWELL_HEADER, 4, true);
    ASSERT_EQ(mxw.rows.size(), 441u);
    for (const std::vector<double> &row : mxw.rows) {
        EXPECT_EQ(row[2], 0.0);
        EXPECT_EQ(row[3], 0.0);
    }
    RotCoilData_free(&rd);
}

TEST_F(RotCoilSelfCheck, OnlyRowZeroIsSampled)
{
    // Three rows of different harmonics against a record of row 0 alone: the tables must be
    // the same text, while the dumps hold every row.
    RotCoilData many = makeQuadrupole(3, 815);
    RotCoilData one = makeRecord(1, many.nharm, many.refp);
    memcpy(one.pn[0], many.pn[0], sizeof(double) * static_cast<size_t>(many.nharm));
    memcpy(one.ps[0], many.ps[0], sizeof(double) * static_cast<size_t>(many.nharm));
    RotCoilData_toUnits(&one);
    ASSERT_NE(many.pn[1][2], many.pn[0][2]);

    const char *tables[] = {"rotation_test.csv", "translation_test.csv", "maxwell_test.csv"};
    std::vector<std::string> single;
    EXPECT_EQ(RotCoilData_testRotation(one), 1);
    EXPECT_EQ(RotCoilData_testTranslation(one), 1);
    EXPECT_EQ(RotCoilData_testMaxwell(one), 1);
    for (const char *name : tables)
        single.push_back(readFile(name));
    const std::string singleDpn = readFile("d_pn.csv");

    // Run over the same files: they are replaced, not appended to.
    EXPECT_EQ(RotCoilData_testRotation(many), 1);
    EXPECT_EQ(RotCoilData_testTranslation(many), 1);
    EXPECT_EQ(RotCoilData_testMaxwell(many), 1);
    EXPECT_TRUE(reported().empty());
    for (size_t k = 0; k < 3; k++)
        EXPECT_EQ(readFile(tables[k]), single[k]) << tables[k];

    EXPECT_EQ(readFile("c_pn.csv"), csvText(many.pn));
    EXPECT_EQ(readFile("c_ps.csv"), csvText(many.ps));
    const std::vector<std::string> dpn = split(readFile("d_pn.csv"), '\n');
    const std::vector<std::string> dps = split(readFile("d_ps.csv"), '\n');
    EXPECT_EQ(dpn.size(), 4u); // three lines and the empty remainder
    EXPECT_EQ(dps.size(), 4u);
    EXPECT_EQ(dpn[0] + "\n", singleDpn);
    RotCoilData_free(&one);
    RotCoilData_free(&many);
}

// Every value of a record, for comparing bit for bit.
struct Snapshot {
    RotCoilData fields;
    std::vector<double> u, pn, ps;
};

void appendMatrix(std::vector<double> &out, Matrix m)
{
    out.push_back(Matrix_rows(m));
    out.push_back(Matrix_cols(m));
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        out.insert(out.end(), m[i], m[i] + Matrix_cols(m));
}

Snapshot snapshot(const RotCoilData &rd)
{
    Snapshot s;
    s.fields = rd;
    appendMatrix(s.u, rd.u);
    appendMatrix(s.pn, rd.pn);
    appendMatrix(s.ps, rd.ps);
    return s;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_F(RotCoilSelfCheck, CallersRecordUnchanged)
{
    RotCoilData rd = makeQuadrupole(2, 4711);
    const Snapshot before = snapshot(rd);
    EXPECT_EQ(RotCoilData_testRotation(rd), 1);
    EXPECT_EQ(RotCoilData_testTranslation(rd), 1);
    EXPECT_EQ(RotCoilData_testMaxwell(rd), 1);
    const Snapshot after = snapshot(rd);
    EXPECT_EQ(memcmp(&before.fields, &after.fields, sizeof(RotCoilData)), 0);
    EXPECT_TRUE(sameBits(before.u, after.u));
    EXPECT_TRUE(sameBits(before.pn, after.pn));
    EXPECT_TRUE(sameBits(before.ps, after.ps));
    RotCoilData_free(&rd);
}

// A folder standing in the way of one file: the check reports that file and, all of its
// files being complete before any is renamed into place, leaves none of them (and no
// temporary file) behind.
struct BlockedCase {
    const char *blocked; // a directory of this name stands in the way
    int (*check)(RotCoilData);
};

TEST_F(RotCoilSelfCheck, UnwritableFile)
{
    const std::vector<BlockedCase> cases = {
        {"rotation_test.csv", RotCoilData_testRotation},
        {"maxwell_test.csv", RotCoilData_testMaxwell},
        {"c_pn.csv", RotCoilData_testTranslation},
        {"d_pn.csv", RotCoilData_testTranslation},
        {"translation_test.csv", RotCoilData_testTranslation},
    };
    RotCoilData rd = makeQuadrupole(1, 31);
    for (const BlockedCase &c : cases) {
        SCOPED_TRACE(c.blocked);
        for (const auto &entry : std::filesystem::directory_iterator("."))
            std::filesystem::remove_all(entry.path());
        std::filesystem::create_directory(c.blocked);
        reported().clear();
        EXPECT_EQ(c.check(rd), 0);
        ASSERT_EQ(reported().size(), 1u);
        EXPECT_EQ(reported()[0],
                  std::string("Cannot create output file '") + c.blocked + "': Is a directory");
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator("."))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.blocked});
    }
    RotCoilData_free(&rd);
}

} // namespace
