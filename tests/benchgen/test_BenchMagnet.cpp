// Bench magnets of many terms and the generator's reasons for refusing one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "benchgen/BenchMagnet.h"
#include "record/RawFixtures.h"
#include "record/RotCoilData.h"

using namespace rawfix;

namespace {

BenchMagnet quadrupole(int32_t nharm, const double *normal, const double *skew)
{
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = nharm;
    m.normal = normal;
    m.skew = skew;
    m.refr = 0.02;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 0.0574;
    return m;
}

// The values of record 1 of a bench file: normal then skew, in file order.
std::vector<double> firstRecord(const std::string &path)
{
    std::istringstream in(readFile(path));
    std::vector<double> values;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(" H ", 0) == 0) {
            if (inside)
                break;
            inside = true;
            continue;
        }
        int a, b;
        double v;
        if (inside && sscanf(line.c_str(), " %d %d %lg", &a, &b, &v) == 3)
            values.push_back(v);
    }
    return values;
}

// Where C_n and refr^n are ordinary doubles, a magnet given as fields at the radius is
// written as the same magnet given in C_n: the two roads agree to the rounding of the
// feed-down, some 1e-14 of the main field, at 150 terms with an offset and a roll.
TEST(BenchMagnet, FieldsAtTheRadiusAndCoefficientsGiveTheSameFile)
{
    ScratchDir dir;
    const int32_t nharm = 150;
    const double r = 0.02, gradient = 48.7;
    std::vector<double> normal(nharm, 0.0), skew(nharm, 0.0), normalAt(nharm), skewAt(nharm);
    normal[1] = gradient;
    for (int32_t n = 2; n < nharm; n++) {
        const double units = (n % 2 ? 2.385 : -1.173) / n, skewUnits = 0.417 / (n + 3);
        normal[n] = BenchMagnet_coefficientFromUnits(units, gradient, r, n);
        skew[n] = BenchMagnet_coefficientFromUnits(skewUnits, gradient, r, n);
    }
    double p = 1.0;
    for (int32_t n = 0; n < nharm; n++, p *= r) {
        normalAt[n] = normal[n] * p;
        skewAt[n] = skew[n] * p;
    }
    BenchMagnet si = quadrupole(nharm, normal.data(), skew.data());
    si.x0 = 61.3e-6;
    si.y0 = -23.9e-6;
    si.roll = 2.7e-3;
    BenchMagnet at = si;
    at.normal = normalAt.data();
    at.skew = skewAt.data();
    at.atRadius = 1;
    ASSERT_EQ(BenchMagnet_writeRaw(&si, dir.file("si.dat").c_str()), 1);
    ASSERT_EQ(BenchMagnet_writeRaw(&at, dir.file("at.dat").c_str()), 1);
    const std::vector<double> a = firstRecord(dir.file("si.dat")),
                              b = firstRecord(dir.file("at.dat"));
    ASSERT_EQ(a.size(), 2u * nharm);
    ASSERT_EQ(b.size(), a.size());
    const double mainValue = gradient * r * si.nominal / si.dqCoil;
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_NEAR(a[i], b[i], 1e-14 * mainValue) << i;
}

// 1000 terms at 20 mm: C_999 would be some 1e1697 T/m^999, but the file holds the field
// at the radius, which the units give directly.
TEST(BenchMagnet, AThousandTermsFromUnits)
{
    ScratchDir dir;
    const int32_t nharm = 1000;
    std::vector<double> normalUnits(nharm, 0.0), skewUnits(nharm, 0.0), normal(nharm),
        skew(nharm);
    normalUnits[999] = 2.385;
    skewUnits[600] = -0.417;
    BenchMagnet m = quadrupole(nharm, nullptr, nullptr);
    BenchMagnet_setUnits(&m, 52.37, normalUnits.data(), skewUnits.data(), normal.data(),
                         skew.data());
    EXPECT_EQ(m.atRadius, 1);
    char scratch[200];
    EXPECT_EQ(BenchMagnet_check(&m, scratch, sizeof scratch), nullptr);
    ASSERT_EQ(BenchMagnet_writeRaw(&m, dir.file("k.dat").c_str()), 1);
    const std::vector<double> v = firstRecord(dir.file("k.dat"));
    ASSERT_EQ(v.size(), 2u * nharm);
    // value = units 1e-4 G refr x nominal / coil, a few roundings.
    const auto expected = [&](double units, double coil) {
        return units * 1e-4 * 52.37 * 0.02 * m.nominal / coil;
    };
    EXPECT_NEAR(v[1], expected(10000, m.dqCoil), 1e-15 * v[1]);
    EXPECT_NEAR(v[999], expected(2.385, m.tCoil), 1e-15 * std::fabs(v[999]));
    EXPECT_NEAR(v[nharm + 600], expected(-0.417, m.tCoil), 1e-15 * std::fabs(v[nharm + 600]));
    EXPECT_EQ(v[998], 0.0);

    // The same units on 15 terms keep the coefficients in T/m^n, the gradient as given.
    BenchMagnet few = quadrupole(15, nullptr, nullptr);
    BenchMagnet_setUnits(&few, 52.37, normalUnits.data(), skewUnits.data(), normal.data(),
                         skew.data());
    EXPECT_EQ(few.atRadius, 0);
    EXPECT_EQ(normal[1], 52.37);
}

// The whole road at 1000 terms: a magnet of known units up to harmonic 149, off the axis
// and rolled, written with the fields at the radius, loaded, centred and aligned, gives its
// units back. Units are held to 1e-9: the rounding of the feed-down over the terms, some
// 1e-16 of the main field in each, times the 10000 units of the main.
TEST(BenchMagnet, AThousandTermsRecoveredByTheAnalysis)
{
    ScratchDir dir;
    const int32_t nharm = 1000;
    std::vector<double> normalUnits(nharm, 0.0), skewUnits(nharm, 0.0), normal(nharm),
        skew(nharm);
    normalUnits[2] = 3.18;
    normalUnits[5] = -4.73;
    normalUnits[149] = 0.5;
    skewUnits[120] = -0.25;
    BenchMagnet m = quadrupole(nharm, nullptr, nullptr);
    BenchMagnet_setUnits(&m, 52.37, normalUnits.data(), skewUnits.data(), normal.data(),
                         skew.data());
    m.x0 = 12.3e-6;
    m.y0 = -7.1e-6;
    m.roll = 1.3e-3;
    m.records = 2;
    const std::string path = dir.file("thousand.dat");
    ASSERT_EQ(BenchMagnet_writeRaw(&m, path.c_str()), 1);

    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    RotCoilData rd;
    RotCoilData_loadRaw(&rd, path.c_str(), m.nominal);
    double shift[2] = {0.0, 0.0}, angle = 0.0;
    if (rd.u) {
        RotCoilData_centre(&rd, 0.0, 0.0, shift, 0);
        RotCoilData_align(&rd, &angle, 0);
    }
    RotCoilTrap_end(&trap);
    ASSERT_EQ(trap.failed, 0) << trap.message;
    ASSERT_NE(rd.u, nullptr);
    ASSERT_EQ(rd.nharm, nharm);
    EXPECT_NEAR(shift[0], -m.x0, 1e-15);
    EXPECT_NEAR(shift[1], -m.y0, 1e-15);
    EXPECT_NEAR(angle, -m.roll, 1e-15);
    for (int32_t n = 0; n < nharm; n++) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(rd.u[n + 1][0], n == 1 ? 10000.0 : normalUnits[n], 1e-9);
        EXPECT_NEAR(rd.u[n + 1][1], skewUnits[n], 1e-9);
    }
    RotCoilData_free(&rd);
}

TEST(BenchMagnet, RefusalsNameTheHarmonicAndTheRadius)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        void (*spoil)(BenchMagnet *, std::vector<double> &);
        const char *reason;
    };
    const Case cases[] = {
        {"NaN coefficient", [](BenchMagnet *, std::vector<double> &c) { c[3 + 1000] = NAN; },
         "the skew coefficient of a4 (octupole) at the radius 0.02 m is not finite"},
        {"field at a 2 m radius beyond double",
         [](BenchMagnet *m, std::vector<double> &c) {
             m->refr = 2.0;
             c[999] = 1e10;
         },
         "the normal value on the coil axis of b1000 (2000-pole) at the radius 2 m "
         "leaves the range of double"},
        {"noise beyond double",
         [](BenchMagnet *m, std::vector<double> &c) {
             m->atRadius = 1;
             m->nominal = 0.15;
             m->tCoil = 0.15;
             c[7] = 1.5e308;
             m->noiseRelative = 0.5;
         },
         "the normal value on the coil axis of b8 (16-pole) at the radius 0.02 m with "
         "its noise leaves the range of double"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> coefficients(2000, 0.0);
        coefficients[1] = 41.2;
        BenchMagnet m = quadrupole(1000, coefficients.data(), coefficients.data() + 1000);
        c.spoil(&m, coefficients);
        char scratch[200];
        EXPECT_STREQ(BenchMagnet_check(&m, scratch, sizeof scratch), c.reason);
        EXPECT_EQ(BenchMagnet_writeRaw(&m, dir.file("refused.dat").c_str()), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.file("refused.dat")));
    }
}

} // namespace
