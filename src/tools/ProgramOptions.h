// What the programs' command lines check the same way (CLI11, header-only).
#ifndef ROTCOIL_TOOLS_PROGRAMOPTIONS_H
#define ROTCOIL_TOOLS_PROGRAMOPTIONS_H

#include <cmath>
#include <string>

#include <CLI/CLI.hpp>

/// A number that is finite: CLI11's own checks let infinity and NaN through.
inline CLI::Validator ProgramOptions_finite()
{
    return CLI::Validator(
        [](std::string &text) {
            size_t used = 0;
            double v = 0;
            try {
                v = std::stod(text, &used);
            } catch (...) {
                return std::string("not a number: ") + text;
            }
            return used == text.size() && std::isfinite(v) ? std::string()
                                                           : "not a finite number: " + text;
        },
        "FINITE");
}

#endif
