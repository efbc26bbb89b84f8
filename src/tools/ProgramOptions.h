// The options that the programs share. Include it after CLI11 (and so after the terminate
// handler of support/Program.h that each main sets before CLI11's header).
#ifndef ROTCOIL_TOOLS_PROGRAMOPTIONS_H
#define ROTCOIL_TOOLS_PROGRAMOPTIONS_H

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

/// A finite number within [low, high] (no bounds with -DBL_MAX, DBL_MAX). CLI11's own
/// checks let "nan" and infinity through, and a value outside what a bench can measure
/// would only fill every table with overflowed numbers.
inline CLI::Validator ProgramOptions_finiteWithin(double low, double high)
{
    std::string allowed;
    if (low > -DBL_MAX || high < DBL_MAX) {
        char range[64];
        snprintf(range, sizeof range, " in [%g - %g]", low, high);
        allowed = range;
    }
    return CLI::Validator(
        [low, high, allowed](std::string &text) {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) ||
                value < low || value > high)
                return "Value " + text + " is not a finite number" + allowed;
            return std::string();
        },
        "FINITE" + allowed);
}

/// A finite number, whatever its size.
inline CLI::Validator ProgramOptions_finite()
{
    return ProgramOptions_finiteWithin(-DBL_MAX, DBL_MAX);
}

#endif
