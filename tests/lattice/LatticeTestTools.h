// Shared pieces of the lattice tests: a small optics table in MAD-X's TFS layout and a
// series table in rotcoil-series' layout, both built from values the test chooses, and the
// sort program run as a child.
#ifndef ROTCOIL_TESTS_LATTICE_LATTICETESTTOOLS_H
#define ROTCOIL_TESTS_LATTICE_LATTICETESTTOOLS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "lattice/Lattice.h"
#include "record/RawFixtures.h"
#include "report/ReportTestTools.h"
#include "support/TextBuffer.h"

namespace latticetest {

const std::string sortProgram = ROTCOIL_SORT_BINARY;

// text with the first `from` replaced by `to`; a test failure when there is none.
inline std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A thin-lens FODO ring of `cells` cells, QF.<c> (K1L kf), a drift, QD.<c> (kd), a drift,
// with its periodic optics from the transfer matrices, written as TWISS writes it.
struct Fodo {
    int cells = 6;
    double drift = 2.3, kf = 0.47, kd = -0.43;

    struct Row {
        std::string name, keyword;
        double s, l, betx, alfx, mux, bety, alfy, muy, k1l;
    };

    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        out.push_back({"RING$START", "MARKER", 0, 0, 0, 0, 0, 0, 0, 0, 0});
        for (int c = 1; c <= cells; c++) {
            out.push_back({"QF." + std::to_string(c), "QUADRUPOLE", 0, 0, 0, 0, 0, 0, 0, 0, kf});
            out.push_back({"D." + std::to_string(c) + "a", "DRIFT", 0, drift, 0, 0, 0, 0, 0, 0, 0});
            out.push_back({"QD." + std::to_string(c), "QUADRUPOLE", 0, 0, 0, 0, 0, 0, 0, 0, kd});
            out.push_back({"D." + std::to_string(c) + "b", "DRIFT", 0, drift, 0, 0, 0, 0, 0, 0, 0});
        }
        double s = 0;
        for (Row &r : out)
            r.s = s += r.l;
        for (int plane = 0; plane < 2; plane++)
            periodic(&out, plane);
        return out;
    }

    // The tunes: the phase of a turn.
    double tune(int plane) const
    {
        const std::vector<Row> r = rows();
        return plane ? r.back().muy : r.back().mux;
    }

    std::string tfs(const std::string &q1, const std::string &q2) const
    {
        return write(rows(), q1, q2);
    }

    // The table of rows as TWISS writes it, with the tunes' texts.
    static std::string write(const std::vector<Row> &rows, const std::string &q1,
                             const std::string &q2)
    {
        std::string text = "@ NAME             %05s \"TWISS\"\n"
                           "@ Q1               %le " +
                           q1 +
                           "\n"
                           "@ Q2               %le " +
                           q2 +
                           "\n"
                           "* NAME KEYWORD S L BETX ALFX MUX BETY ALFY MUY K1L\n"
                           "$ %s %s %le %le %le %le %le %le %le %le %le\n";
        char line[512];
        for (const Row &r : rows) {
            snprintf(line, sizeof line,
                     " \"%s\" \"%s\" %.15g %.15g %.15g %.15g %.15g %.15g %.15g %.15g %.15g\n",
                     r.name.c_str(), r.keyword.c_str(), r.s, r.l, r.betx, r.alfx, r.mux, r.bety,
                     r.alfy, r.muy, r.k1l);
            text += line;
        }
        return text;
    }

    std::string tfs() const
    {
        char q1[40], q2[40];
        snprintf(q1, sizeof q1, "%.15g", tune(0));
        snprintf(q2, sizeof q2, "%.15g", tune(1));
        return tfs(q1, q2);
    }

private:
    // beta, alpha and phase at each row's end from the one-turn matrix (2 x 2 per plane).
    void periodic(std::vector<Row> *out, int plane) const
    {
        struct M {
            double a, b, c, d;
        };
        auto of = [&](const Row &r) {
            const double k = plane ? -r.k1l : r.k1l;
            return r.l ? M{1, r.l, 0, 1} : M{1, 0, -k, 1};
        };
        auto times = [](M x, M y) {
            return M{x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
                     x.c * y.b + x.d * y.d};
        };
        M one{1, 0, 0, 1};
        for (const Row &r : *out)
            one = times(of(r), one);
        double mu = acos((one.a + one.d) / 2);
        if (one.b < 0)
            mu = 2 * std::numbers::pi - mu;
        double beta = one.b / sin(mu), alpha = (one.a - one.d) / (2 * sin(mu));
        double phase = 0;
        for (Row &r : *out) {
            const M m = of(r);
            double step = atan2(m.b, m.a * beta - m.b * alpha);
            phase += step >= 0 ? step : step + std::numbers::pi;
            const double gamma = (1 + alpha * alpha) / beta;
            const double nb = m.a * m.a * beta - 2 * m.a * m.b * alpha + m.b * m.b * gamma;
            const double na =
                -m.a * m.c * beta + (m.a * m.d + m.b * m.c) * alpha - m.b * m.d * gamma;
            beta = nb;
            alpha = na;
            (plane ? r.bety : r.betx) = beta;
            (plane ? r.alfy : r.alfx) = alpha;
            (plane ? r.muy : r.mux) = phase / (2 * std::numbers::pi);
        }
    }
};

// One magnet of a series table.
struct Unit {
    std::string name;
    double dev, xUm, yUm, rollMrad;
    std::string status = "pass";
    double b3 = 0, a3 = 0;
};

// series.csv as rotcoil-series writes it: columns in its order, 4 harmonics, a nominal
// main field of 2.5 T; names escaped with TextBuffer_csvField.
inline std::string seriesCsv(const std::vector<Unit> &units, bool withDev = true)
{
    std::string text = "magnet,file,status,records,main,main_dev_rel,offset_x_um,offset_y_um,"
                       "offset_um,roll_mrad,b1,b2,b3,b4,a1,a2,a3,a4,failed\n";
    char line[1024];
    for (const Unit &u : units) {
        TextBuffer b;
        TextBuffer_init(&b);
        TextBuffer_csvField(&b, u.name.c_str());
        text += TextBuffer_text(&b);
        TextBuffer_free(&b);
        if (u.status == "error") {
            text += ",x.dat,error" + std::string(16, ',') + "Cannot open raw file 'x.dat'\n";
            continue;
        }
        char dev[40] = "";
        if (withDev)
            snprintf(dev, sizeof dev, "%.10g", u.dev);
        snprintf(line, sizeof line,
                 ",%s.dat,%s,4,%.10g,%s,%.10g,%.10g,%.10g,%.10g,0,10000,%.10g,0,0,0,%.10g,0,\n",
                 "m", u.status.c_str(), 2.5 * (1 + u.dev), dev, u.xUm, u.yUm, hypot(u.xUm, u.yUm),
                 u.rollMrad, u.b3, u.a3);
        text += line;
    }
    return text;
}

// Twelve magnets of high-entropy errors, a few 1e-3 and tens of micrometres.
inline std::vector<Unit> twelveUnits()
{
    std::vector<Unit> units;
    for (int k = 0; k < 12; k++) {
        char name[16];
        snprintf(name, sizeof name, "PMQ_%02d", k + 1);
        units.push_back({name, 3.17e-3 * sin(2.3 * k + 0.4), 31.7 * cos(1.7 * k + 0.2),
                         -27.3 * sin(0.9 * k + 1.1), 0.41 * cos(2.9 * k)});
    }
    return units;
}

} // namespace latticetest

#endif
