// The wires' model against physics worked out another way: the closed form of a 2-D dipole's
// field analysed by a discrete Fourier transform on a circle, the field of a quadrupole at a
// slot by hand, and a wire's magnetisation from the surface charge of a magnetised cylinder.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "shim/Shim.h"

namespace {

using cplx = std::complex<double>;

// B = (2 (m.r) r - m |r|^2) / (2 pi |r|^4) for the moment mu0 m at z0, with r = p - z0:
// the field of a line dipole in the plane, as (B_x, B_y).
cplx dipoleField(cplx mu0m, cplx z0, cplx p)
{
    const cplx r = p - z0;
    const double r2 = std::norm(r);
    const double mr = mu0m.real() * r.real() + mu0m.imag() * r.imag();
    return (2 * mr * r - mu0m * r2) / (2 * M_PI * r2 * r2);
}

ShimGeometry wire(int material, double mu0Ms, double muR)
{
    ShimGeometry g = {};
    g.wireAreaMm2 = 0.785;
    g.material = material;
    g.mu0MsT = mu0Ms;
    g.muR = muR;
    return g;
}

TEST(ShimWire, CoefficientsAreTheFourierAnalysisOfTheDipolesField)
{
    // Sampled on the 10 mm circle, F = B_y + i B_x has the coefficients C_n R^n =
    // (1/N) sum_j F(R e^(i phi_j)) e^(-i n phi_j); with 512 points the aliased terms, of
    // (R / |z0|)^512, are far below rounding.
    const struct {
        cplx z0, mu0m;
    } cases[] = {{{14e-3, 0}, {0, 1.57e-6}},
                 {{-9.1e-3, 11.3e-3}, {2.385e-7, -1.21e-6}},
                 {{3.3e-3, -20.4e-3}, {-4.4e-6, 7.1e-7}}};
    const double R = 0.010;
    const int N = 512, terms = 16;
    for (const auto &c : cases) {
        std::vector<double> pn(terms, 0.0), ps(terms, 0.0);
        ShimWire_addCoefficients(Complex{c.mu0m.real(), c.mu0m.imag()},
                                 Complex{c.z0.real(), c.z0.imag()}, 1.0, R, terms, pn.data(),
                                 ps.data());
        std::vector<cplx> samples(N);
        for (int j = 0; j < N; j++) {
            const cplx b = dipoleField(c.mu0m, c.z0, std::polar(R, 2 * M_PI * j / N));
            samples[j] = cplx(b.imag(), b.real());
        }
        for (int n = 0; n < terms; n++) {
            cplx sum = 0;
            for (int j = 0; j < N; j++)
                sum += samples[j] * std::polar(1.0, -2 * M_PI * n * j / N);
            const cplx fourier = sum / double(N);
            EXPECT_LT(std::abs(cplx(pn[n], ps[n]) - fourier), 1e-10 * std::abs(fourier))
                << "n=" << n << " at " << c.z0;
        }
        // The same series as C_n themselves (radius 1).
        std::vector<double> pn1(terms, 0.0), ps1(terms, 0.0);
        ShimWire_addCoefficients(Complex{c.mu0m.real(), c.mu0m.imag()},
                                 Complex{c.z0.real(), c.z0.imag()}, 1.0, 1.0, terms, pn1.data(),
                                 ps1.data());
        for (int n = 0; n < terms; n++)
            EXPECT_NEAR(pn1[n] * pow(R, n), pn[n], 1e-13 * std::abs(cplx(pn[n], ps[n]))) << n;
    }
}

TEST(ShimWire, AWireIsMagnetisedAlongTheFieldAtItsSlot)
{
    // A normal quadrupole F = G z gives B_y = G x, B_x = G y; a skew one F = i G z gives
    // B_x = G x, B_y = -G y. Slots at 14 mm, 50 T/m: 0.7 T.
    const double G = 50, r = 0.014, area = 0.785e-6;
    const struct {
        double normal, skew, angle; // quadrupole parts, slot angle (deg)
        double bx, by;              // the field there by hand
    } cases[] = {{G, 0, 0, 0, G * r},
                 {G, 0, 90, G * r, 0},
                 {G, 0, 45, G * r / M_SQRT2, G * r / M_SQRT2},
                 {0, G, 0, G * r, 0},
                 {0, G, 135, -G * r / M_SQRT2, -G * r / M_SQRT2}};
    for (const auto &c : cases) {
        ShimGeometry saturated = wire(SHIM_SATURATED, 2.0, 0), linear = wire(SHIM_LINEAR, 0, 1000);
        double xy[2] = {r * cos(c.angle * M_PI / 180) * 1e3, r * sin(c.angle * M_PI / 180) * 1e3};
        for (ShimGeometry *g : {&saturated, &linear}) {
            g->nslots = 1;
            g->xMm = &xy[0];
            g->yMm = &xy[1];
        }
        const double pn[2] = {0, c.normal}, ps[2] = {0, c.skew};
        Complex m;
        ShimWires_moments(&saturated, pn, ps, 2, 1.0, &m);
        EXPECT_NEAR(m.re, 2.0 * area * c.bx / (G * r), 1e-18) << c.angle;
        EXPECT_NEAR(m.im, 2.0 * area * c.by / (G * r), 1e-18) << c.angle;
        ShimWires_moments(&linear, pn, ps, 2, 1.0, &m);
        const double k = 2 * 999.0 / 1001.0 * area;
        EXPECT_NEAR(m.re, k * c.bx, 1e-18) << c.angle;
        EXPECT_NEAR(m.im, k * c.by, 1e-18) << c.angle;
    }
    // No field, no direction: no moment.
    const ShimGeometry g = wire(SHIM_SATURATED, 2.0, 0);
    const Complex none = ShimWire_moment(&g, Complex{0, 0});
    EXPECT_EQ(none.re, 0);
    EXPECT_EQ(none.im, 0);
}

TEST(ShimWire, ALinearWireTakesTheMagnetisationOfACylinderInItsOwnDemagnetisingField)
{
    // A cylinder of radius a magnetised uniformly by M carries the surface charge M.n. Its
    // field, summed over that charge, is a line dipole's of moment M pi a^2 outside and -M / 2
    // inside; so in an applied H0 a linear material takes M = (mu_r - 1) (H0 - M / 2), which
    // is 2 (mu_r - 1) / (mu_r + 1) H0: the factor the model gives mu0 m / (A B0).
    const double a = 0.5e-3, M = 1.0;
    const cplx direction = std::polar(1.0, 0.61);
    const int N = 4096;
    auto charged = [&](cplx p) {
        cplx h = 0;
        for (int j = 0; j < N; j++) {
            const cplx normal = std::polar(1.0, 2 * M_PI * (j + 0.5) / N);
            const double sigma =
                M * (direction.real() * normal.real() + direction.imag() * normal.imag());
            const cplx r = p - a * normal;
            h += sigma * (r / std::norm(r)) * (2 * M_PI * a / N) / (2 * M_PI);
        }
        return h;
    };
    // Inside, anywhere: -M / 2 (the sum over a smooth periodic charge converges at once).
    for (cplx p : {cplx(0, 0), cplx(0.13e-3, -0.2e-3)}) {
        const cplx h = charged(p);
        EXPECT_NEAR(h.real(), -M / 2 * direction.real(), 1e-12) << p;
        EXPECT_NEAR(h.imag(), -M / 2 * direction.imag(), 1e-12) << p;
    }
    // Outside: the line dipole of moment M times the cross-section.
    const cplx moment = M * M_PI * a * a * direction;
    for (cplx p : {cplx(1.7e-3, 0.4e-3), cplx(-0.9e-3, -2.2e-3)}) {
        const cplx h = charged(p), dipole = dipoleField(moment, 0, p);
        EXPECT_LT(std::abs(h - dipole), 1e-10 * std::abs(dipole)) << p;
    }
    // The demagnetising factor just found, in the self-consistent magnetisation.
    const double demagnetising = -charged(0).real() / (M * direction.real());
    for (double muR : {1.05, 3.7, 1000.0}) {
        const double selfConsistent = (muR - 1) / (1 + (muR - 1) * demagnetising);
        ShimGeometry g = wire(SHIM_LINEAR, 0, muR);
        const Complex B0{0.3, -0.7};
        const Complex m = ShimWire_moment(&g, B0);
        EXPECT_NEAR(m.re / (0.785e-6 * B0.re), selfConsistent, 1e-11 * selfConsistent) << muR;
        EXPECT_NEAR(m.im / (0.785e-6 * B0.im), selfConsistent, 1e-11 * selfConsistent) << muR;
    }
    // Saturated: the material's magnetisation along the field, whatever its strength.
    ShimGeometry g = wire(SHIM_SATURATED, 2.0, 0);
    for (double strength : {0.05, 1.3}) {
        const Complex m = ShimWire_moment(&g, Complex{strength * 0.6, strength * 0.8});
        EXPECT_NEAR(m.re, 2.0 * 0.785e-6 * 0.6, 1e-20);
        EXPECT_NEAR(m.im, 2.0 * 0.785e-6 * 0.8, 1e-20);
    }
}

TEST(ShimWire, WiresAddTheirLengthOverTheNominalLength)
{
    // Two slots; a wire of 12.5 mm in a magnet of 57.4 mm adds 12.5 / 57.4 of its dipole's
    // coefficients, times the scale, and a wire of 0 adds nothing.
    double xs[2] = {14, -3.1}, ys[2] = {0, 12.2};
    ShimGeometry g = wire(SHIM_SATURATED, 2.0, 0);
    g.nslots = 2;
    g.xMm = xs;
    g.yMm = ys;
    const Complex moments[2] = {{0.3e-6, 1.1e-6}, {-0.8e-6, 0.2e-6}};
    const double lengths[2] = {12.5, 0};
    std::vector<double> pn(6, 0.0), ps(6, 0.0), pnOne(6, 0.0), psOne(6, 0.0);
    ShimWires_add(&g, moments, lengths, 0.8, 0.0574, 1.0, 6, pn.data(), ps.data());
    ShimWire_addCoefficients(moments[0], Complex{0.014, 0}, 0.8 * 0.0125 / 0.0574, 1.0, 6,
                             pnOne.data(), psOne.data());
    for (int n = 0; n < 6; n++) {
        EXPECT_DOUBLE_EQ(pn[n], pnOne[n]);
        EXPECT_DOUBLE_EQ(ps[n], psOne[n]);
    }
}

} // namespace
