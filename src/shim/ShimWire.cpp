// The field of the wires: each one magnetised along the magnet's field at its slot, seen by
// the coil as a line dipole.
#include <cmath>
#include <complex>

#include "shim/Shim.h"

Complex ShimWire_moment(const ShimGeometry *g, Complex field)
{
    const double area = g->wireAreaMm2 * 1e-6;
    const double strength = Complex_abs(field);
    if (strength == 0)
        return Complex{0.0, 0.0};
    // Saturated: the magnetisation's size is the material's, its direction the field's.
    if (g->material == SHIM_SATURATED)
        return Complex_mulReal(field, g->mu0MsT * area / strength);
    // Linear: a cylinder in a transverse field, whose demagnetising field is -M/2, takes
    // M = 2 (mu_r - 1) / (mu_r + 1) H.
    return Complex_mulReal(field, 2 * (g->muR - 1) / (g->muR + 1) * area);
}

void ShimWire_addCoefficients(Complex mu0m, Complex z, double factor, double radius,
                              int32_t nharm, double *pn, double *ps)
{
    // dC_n radius^n = i mu0 m (n + 1) / (2 pi z^2) (radius / z)^n.
    const std::complex<double> at(z.re, z.im);
    const std::complex<double> ratio = radius / at;
    std::complex<double> term =
        std::complex<double>(0, factor / (2 * M_PI)) * std::complex<double>(mu0m.re, mu0m.im) /
        (at * at);
    for (int32_t n = 0; n < nharm; n++) {
        pn[n] += (n + 1) * term.real();
        ps[n] += (n + 1) * term.imag();
        term *= ratio;
    }
}

void ShimWires_moments(const ShimGeometry *g, const double *pn, const double *ps,
                       int32_t nharm, double radius, Complex *moments)
{
    for (int32_t k = 0; k < g->nslots; k++) {
        const Complex at{g->xMm[k] * 1e-3 / radius, g->yMm[k] * 1e-3 / radius};
        moments[k] = ShimWire_moment(g, Complex_series(pn, ps, nharm, at));
    }
}

void ShimWires_add(const ShimGeometry *g, const Complex *moments, const double *lengthsMm,
                   double scale, double nominal, double radius, int32_t nharm, double *pn,
                   double *ps)
{
    for (int32_t k = 0; k < g->nslots; k++)
        if (lengthsMm[k] != 0)
            ShimWire_addCoefficients(moments[k], Complex{g->xMm[k] * 1e-3, g->yMm[k] * 1e-3},
                                     scale * lengthsMm[k] * 1e-3 / nominal, radius, nharm, pn,
                                     ps);
}
