// rotcoil.series and rotcoil.analyse_records: a production series judged as rotcoil-series
// judges it, and every record of one raw file centred and aligned on its own as
// rotcoil-report does, both through their libraries.
//
// Ownership: a Series owns its series, its tolerances and the copies of its input paths
// (the series points at them); a RecordsAnalysis owns its RecordReport and the copy of its
// path. Both free everything when Python drops them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RotCoilBinding.h"
#include "analysis/MagnetAnalysis.h"
#include "report/RecordReport.h"
#include "series/Series.h"
#include "support/Parallel.h"

namespace rotcoilpy {

namespace {

// The text of b, which is released; a text that could not be made is a MemoryError.
std::string SeriesResult_text(TextBuffer *b)
{
    const char *text = TextBuffer_text(b);
    const bool made = text != nullptr;
    std::string out = made ? text : "";
    TextBuffer_free(b);
    if (!made)
        throw std::bad_alloc();
    return out;
}

// --- Series ---

struct SeriesResult {
    std::vector<std::string> paths; // the inputs, which s points at
    Series s;
    SeriesTolerances tol;

    SeriesResult()
    {
        memset(&s, 0, sizeof s);
        SeriesTolerances_clear(&tol);
    }
    SeriesResult(const SeriesResult &) = delete;
    SeriesResult &operator=(const SeriesResult &) = delete;
    ~SeriesResult()
    {
        Series_free(&s);
        SeriesTolerances_free(&tol);
    }
};

// rotcoil-series' road: the tolerance file, the table radius, the analysis of every input,
// the terms the limits name, the judgement. Its failures are raised, with the program's
// messages; a file that cannot be analysed is an "error" magnet, as in the program.
std::unique_ptr<SeriesResult> SeriesResult_run(const std::vector<py::object> &inputs,
                                               const py::object &tolerances, double length,
                                               std::array<double, 2> target,
                                               const py::object &radiusMm, int32_t jobs,
                                               bool verbose)
{
    requireLength(length);
    requireTarget(target);
    const bool radiusGiven = !radiusMm.is_none();
    const double radius = radiusGiven ? radiusMm.cast<double>() : 0.0;
    if (radiusGiven && !(std::isfinite(radius) && radius >= SERIES_MIN_RADIUS_MM &&
                         radius <= SERIES_MAX_RADIUS_MM))
        throw py::value_error("radius_mm must be a finite number from 0.001 to 10000");
    if (jobs < 0)
        throw py::value_error("jobs must be 0 (one per core) or more");
    auto res = std::make_unique<SeriesResult>();
    for (const py::object &input : inputs)
        res->paths.push_back(pathText(input));
    const std::string tolerancePath = tolerances.is_none() ? "" : pathText(tolerances);
    std::string failure;
    {
        py::gil_scoped_release nogil;
        Trap trap(verbose);
        std::vector<const char *> paths;
        for (const std::string &path : res->paths)
            paths.push_back(path.c_str());
        SeriesOptions opt;
        opt.length = length;
        opt.target = Complex{target[0], target[1]};
        opt.jobs = Parallel_workers(jobs);
        opt.verbose = verbose ? 1 : 0;
        Series *s = &res->s;
        const bool good =
            (tolerances.is_none() || SeriesTolerances_read(&res->tol, tolerancePath.c_str())) &&
            Series_tableRadius(&res->tol, radiusGiven, radius, &opt.radiusMm) &&
            Series_analyse(s, paths.data(), static_cast<int32_t>(paths.size()), &opt) &&
            (!s->nharm || SeriesTolerances_checkTerms(&res->tol, s->nharm, s->mainIndex)) &&
            Series_judge(s, &res->tol);
        if (!good)
            failure = trap.message();
    }
    raiseIf(failure);
    return res;
}

// An array of one value per magnet: fill(m) for an analysed one, NaN for an error.
template <class Fill> py::array_t<double> SeriesResult_values(const SeriesResult &res, Fill fill)
{
    py::array_t<double> a(res.s.count);
    double *out = a.mutable_data();
    for (int32_t j = 0; j < res.s.count; j++) {
        const SeriesMagnet *m = &res.s.magnets[j];
        out[j] = SeriesMagnet_hasValues(m) ? fill(m) : NAN;
    }
    return a;
}

// What failed for magnet m: its failed checks separated by sep, or its error's message.
std::string SeriesResult_failed(const SeriesResult &res, const SeriesMagnet *m, const char *sep)
{
    if (m->status == SERIES_ERROR)
        return m->message ? m->message : "Out of memory";
    TextBuffer b;
    TextBuffer_init(&b);
    SeriesMagnet_failedText(m, res.s.nharm, sep, &b);
    return SeriesResult_text(&b);
}

// series.csv's columns, in its order, as numpy arrays (strings as lists): the numbers the
// program prints, at full precision, NaN where the table leaves a field empty.
py::dict SeriesResult_columns(const SeriesResult &res)
{
    const Series *s = &res.s;
    py::dict columns;
    py::list names, files, statuses, records, failed;
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        names.append(fsText(m->name ? m->name : ""));
        files.append(fsText(m->path));
        statuses.append(SeriesStatus_name(m->status));
        if (SeriesMagnet_hasValues(m) && m->records >= 0)
            records.append(m->records);
        else
            records.append(py::none());
        failed.append(fsText(SeriesResult_failed(res, m, ";")));
    }
    const SeriesTolerances *tol = &res.tol;
    columns["magnet"] = names;
    columns["file"] = files;
    columns["status"] = statuses;
    columns["records"] = records;
    columns["main"] = SeriesResult_values(res, [](const SeriesMagnet *m) { return m->main; });
    columns["main_dev_rel"] = SeriesResult_values(
        res, [tol](const SeriesMagnet *m) { return SeriesMagnet_mainDeviation(m, tol); });
    columns["offset_x_um"] =
        SeriesResult_values(res, [](const SeriesMagnet *m) { return SeriesMagnet_offsetUm(m, 0); });
    columns["offset_y_um"] =
        SeriesResult_values(res, [](const SeriesMagnet *m) { return SeriesMagnet_offsetUm(m, 1); });
    columns["offset_um"] = SeriesResult_values(
        res, [](const SeriesMagnet *m) { return SeriesMagnet_offsetTotalUm(m); });
    columns["roll_mrad"] =
        SeriesResult_values(res, [](const SeriesMagnet *m) { return SeriesMagnet_rollMrad(m); });
    for (int32_t k = 0; k < 2 * s->nharm; k++) {
        columns[py::str(partName(k < s->nharm ? 'b' : 'a', k % s->nharm + 1))] =
            SeriesResult_values(res, [k](const SeriesMagnet *m) { return m->units[k]; });
    }
    columns["failed"] = failed;
    return columns;
}

// series.csv's columns as a pandas DataFrame; records as pandas' integers with gaps.
py::object SeriesResult_frame(const SeriesResult &res)
{
    py::module_ pandas;
    try {
        pandas = py::module_::import("pandas");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError))
            throw;
        throw py::import_error("Series.to_frame needs pandas (Debian: python3-pandas)");
    }
    py::dict columns = SeriesResult_columns(res);
    columns["records"] = pandas.attr("array")(columns["records"], "Int64");
    return pandas.attr("DataFrame")(columns);
}

// The moments of one set under the names of series-harmonics.csv, with suffix ("" for the
// accepted magnets, "_all" for every analysed one); NaN for a number that is not there.
void SeriesResult_moments(py::dict &h, const SeriesMoments &m, const std::string &suffix)
{
    const bool some = m.count > 0, spread = m.count > 1;
    h[py::str("mean" + suffix)] = some ? m.mean : NAN;
    h[py::str("std" + suffix)] = spread ? m.std : NAN;
    h[py::str("u_mean" + suffix)] = spread ? m.uncertainty : NAN;
    h[py::str("count" + suffix)] = m.count;
    h[py::str("min" + suffix)] = some ? m.min : NAN;
    h[py::str("max" + suffix)] = some ? m.max : NAN;
}

// series-harmonics.csv's lines as dicts: per part b1, a1, b2, ... its statistics over the
// accepted and over all analysed magnets, its series limits and their verdict.
py::list SeriesResult_harmonics(const SeriesResult &res)
{
    const Series *s = &res.s;
    py::list out;
    for (int32_t i = 0; s->stats && i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            const SeriesLimits lim = SeriesTolerances_limits(&res.tol, skew, i, s->mainIndex);
            py::dict h;
            h["harmonic"] = partName(skew ? 'a' : 'b', i + 1);
            h["n"] = i + 1;
            SeriesResult_moments(h, st->accepted, "");
            SeriesResult_moments(h, st->all, "_all");
            h["systematic_tol"] = lim.systematic >= 0 ? lim.systematic : NAN;
            h["random_tol"] = lim.random >= 0 ? lim.random : NAN;
            h["over"] = res.tol.overAll ? "all" : "accepted";
            h["status"] = SeriesHarmonicStats_verdict(st);
            out.append(h);
        }
    return out;
}

std::string SeriesResult_verdict(const SeriesResult &res)
{
    TextBuffer b;
    TextBuffer_init(&b);
    Series_formatRadiusNote(&res.tol, &b);
    Series_formatVerdict(&res.s, &b);
    return SeriesResult_text(&b);
}

// The magnets by status, every status the library names.
py::dict SeriesResult_counts(const SeriesResult &res)
{
    py::dict counts;
    for (int32_t status = 0; status < SERIES_STATUSES; status++) {
        int32_t n = 0;
        for (int32_t j = 0; j < res.s.count; j++)
            n += res.s.magnets[j].status == status;
        counts[SeriesStatus_name(status)] = n;
    }
    return counts;
}

void SeriesResult_write(const SeriesResult &res, const py::object &folder)
{
    writeIntoFolder(folder,
                    [&res](const char *path) { return Series_write(&res.s, &res.tol, path); });
}

// --- Every record of one raw file ---

struct RecordsAnalysis {
    std::string path; // rep.path points into it
    RecordReport rep;

    RecordsAnalysis() { memset(&rep, 0, sizeof rep); }
    RecordsAnalysis(const RecordsAnalysis &) = delete;
    RecordsAnalysis &operator=(const RecordsAnalysis &) = delete;
    ~RecordsAnalysis() { RecordReport_free(&rep); }
};

std::unique_ptr<RecordsAnalysis> RecordsAnalysis_run(const py::object &pathObject, double length,
                                                     std::array<double, 2> target, int32_t jobs,
                                                     bool verbose)
{
    requireLength(length);
    requireTarget(target);
    if (jobs < 0)
        throw py::value_error("jobs must be 0 (one per core) or more");
    auto res = std::make_unique<RecordsAnalysis>();
    res->path = pathText(pathObject);
    std::string failure;
    {
        py::gil_scoped_release nogil;
        Trap trap(verbose);
        if (!RecordReport_analyse(&res->rep, res->path.c_str(), length, target[0], target[1],
                                  MAGNET_SECOND_RADIUS, jobs))
            failure = trap.message();
    }
    raiseIf(failure);
    return res;
}

// One value per record.
template <class Value>
py::array_t<double> RecordsAnalysis_values(const RecordsAnalysis &res, Value value)
{
    const int32_t records = res.rep.rd.nrows;
    py::array_t<double> a(records);
    double *out = a.mutable_data();
    for (int32_t r = 0; r < records; r++)
        out[r] = value(r);
    return a;
}

// Units of b<n> (skew 0) or a<n> (skew 1) of every record at radius (m), each computed as the
// report computes its own.
py::array_t<double> RecordsAnalysis_units(const RecordsAnalysis &res, int32_t n, double radius,
                                          int skew)
{
    const RotCoilData *rd = &res.rep.rd;
    requireHarmonic(n, rd->nharm, skew ? 'a' : 'b');
    requireRadius(radius);
    py::array_t<double> a(rd->nrows);
    double *out = a.mutable_data();
    std::string failure;
    {
        py::gil_scoped_release nogil;
        Trap trap(false);
        RotCoilData one = emptyRecord();
        if (RotCoilData_make(&one, 1, rd->nharm)) {
            for (int32_t r = 0; r < rd->nrows && failure.empty(); r++) {
                failure = failureOf(RecordReport_recordUnits(&res.rep, r, &one, radius), trap,
                                    &one, "units");
                out[r] = one.u[n][skew];
            }
            RotCoilData_release(&one);
        } else
            failure = "Out of memory";
    }
    raiseIf(failure);
    return a;
}

} // namespace

void addSeries(py::module_ &m)
{
    py::class_<SeriesResult>(m, "Series",
                             "A production series judged as rotcoil-series judges it.")
        .def_property_readonly("count", [](const SeriesResult &r) { return r.s.count; })
        .def_property_readonly("nharm", [](const SeriesResult &r) { return r.s.nharm; },
                               "Harmonic terms of the series (its first analysed magnet).")
        .def_property_readonly(
            "main",
            [](const SeriesResult &r) {
                return r.s.nharm ? partName('b', r.s.mainIndex + 1) : std::string();
            },
            "The main harmonic of the series, b2 for quadrupoles ('' when none was analysed).")
        .def_property_readonly("radius_mm", [](const SeriesResult &r) { return r.s.radiusMm; },
                               "The radius of the table's units, mm.")
        .def_property_readonly("verdict", SeriesResult_verdict,
                               "The console's verdict, as rotcoil-series prints it.")
        .def_property_readonly(
            "exit_status", [](const SeriesResult &r) { return Series_exitStatus(&r.s, 1); },
            "rotcoil-series' exit status once its files are written: 0, 1 or 3.")
        .def_property_readonly("counts", SeriesResult_counts,
                               "The magnets by status: {'pass': ..., 'fail': ..., ...}.")
        .def_property_readonly(
            "failed",
            [](const SeriesResult &r) {
                TextBuffer b;
                TextBuffer_init(&b);
                Series_failedText(&r.s, ";", &b);
                const std::string out = SeriesResult_text(&b);
                py::list parts;
                for (size_t at = 0; !out.empty();) {
                    const size_t end = out.find(';', at);
                    parts.append(out.substr(at, end - at));
                    if (end == std::string::npos)
                        break;
                    at = end + 1;
                }
                return parts;
            },
            "The series limits that fail: ['b3.random', ...].")
        .def_property_readonly("harmonics", SeriesResult_harmonics,
                               "series-harmonics.csv's lines as dicts.")
        .def("columns", SeriesResult_columns,
             "series.csv's columns by name: numpy arrays, and lists of texts.")
        .def("to_frame", SeriesResult_frame,
             "series.csv's columns as a pandas DataFrame (needs pandas).")
        .def("write", SeriesResult_write, py::arg("folder") = ".",
             "Writes series.csv, series-harmonics.csv and series.html into folder.");

    m.def("series", SeriesResult_run, py::arg("inputs"), py::arg("tolerances") = py::none(),
          py::arg("length") = 1.0, py::arg("target") = std::array<double, 2>{0.0, 0.0},
          py::arg("radius_mm") = py::none(), py::arg("jobs") = 1, py::kw_only(),
          py::arg("verbose") = false,
          "rotcoil-series' analysis of raw files or units CSVs against the tolerance file, "
          "writing nothing.");
}

// The per-record values, each from the report and a record's index.
struct RecordsValue {
    const char *name;
    double (*value)(const RecordReport *rep, int32_t record);
    const char *doc;
};

const RecordsValue recordsValues[] = {
    {"offset_x_um",
     [](const RecordReport *rep, int32_t k) { return MagnetAnalysis_offsetUm(rep->dx[k]); },
     "Per record: where the magnetic centre lies, seen from the coil axis: x, um."},
    {"offset_y_um",
     [](const RecordReport *rep, int32_t k) { return MagnetAnalysis_offsetUm(rep->dy[k]); },
     "The same in y, um."},
    {"roll_mrad",
     [](const RecordReport *rep, int32_t k) { return MagnetAnalysis_rollMrad(rep->angle[k]); },
     "Per record: the magnet's roll, mrad, positive counter-clockwise."},
    {"dx", [](const RecordReport *rep, int32_t k) { return rep->dx[k]; },
     "Per record: the centring displacement DX, m (-offset_x_um / 1e6)."},
    {"dy", [](const RecordReport *rep, int32_t k) { return rep->dy[k]; }, "Per record: DY, m."},
    {"angle", [](const RecordReport *rep, int32_t k) { return rep->angle[k]; },
     "Per record: the rotation that made the main harmonic normal, rad."},
    {"main", [](const RecordReport *rep, int32_t k) { return rep->rd.u[0][k]; },
     "Per record: the integrated main field (T for a quadrupole)."},
};

void addRecords(py::module_ &m)
{
    py::class_<RecordsAnalysis> records(m, "RecordsAnalysis",
                                "Every record of one raw file centred and aligned on its own, "
                                "as rotcoil-report does.");
    for (const RecordsValue &v : recordsValues)
        records.def_property_readonly(
            v.name,
            [v](const RecordsAnalysis &r) {
                return RecordsAnalysis_values(r, [&](int32_t k) { return v.value(&r.rep, k); });
            },
            v.doc);
    records.def_property_readonly("path", [](const RecordsAnalysis &r) { return fsText(r.path); })
        .def_property_readonly("records", [](const RecordsAnalysis &r) { return r.rep.rd.nrows; })
        .def_property_readonly("nharm", [](const RecordsAnalysis &r) { return r.rep.rd.nharm; })
        .def_property_readonly("refr", [](const RecordsAnalysis &r) { return r.rep.rd.refr; })
        .def(
            "b",
            [](const RecordsAnalysis &r, int32_t n, double radius) {
                return RecordsAnalysis_units(r, n, radius, 0);
            },
            py::arg("n"), py::arg("radius"),
            "Per record: normal units of b<n> (b3 the sextupole) at radius, m.")
        .def(
            "a",
            [](const RecordsAnalysis &r, int32_t n, double radius) {
                return RecordsAnalysis_units(r, n, radius, 1);
            },
            py::arg("n"), py::arg("radius"), "Per record: skew units of a<n> at radius, m.");

    m.def("analyse_records", RecordsAnalysis_run, py::arg("path"), py::arg("length") = 1.0,
          py::arg("target") = std::array<double, 2>{0.0, 0.0}, py::arg("jobs") = 1,
          py::kw_only(), py::arg("verbose") = false,
          "rotcoil-report's analysis of one raw file: every record centred on target (Bx, By) "
          "and aligned on its own, writing nothing.");
}

} // namespace rotcoilpy
