// rotcoil.sort: rotcoil-sort's job for Python, with the same inputs and options, returning
// the assignment and the figures (and writing the program's files when asked).
//
// The job runs with the GIL released; its failure is raised as rotcoil.Error with the
// library's message, a bad argument as ValueError. Nothing of the library outlives a call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "lattice/Lattice.h"

namespace py = pybind11;

namespace {

// rotcoil.Error, looked up when the function is registered and held for the life of the
// process, as the module's own reference is.
PyObject *errorType = nullptr;

// A str, bytes or os.PathLike path as the file system's bytes.
std::string pathBytes(const py::object &path)
{
    std::string text = py::bytes(py::module_::import("os").attr("fsencode")(path));
    if (text.find('\0') != std::string::npos)
        throw py::value_error("embedded null character in path");
    return text;
}

py::str decoded(const char *text)
{
    PyObject *s = PyUnicode_DecodeFSDefault(text);
    if (!s)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::dict figuresDict(const LatticeFigures &f)
{
    py::dict d;
    d["beat_x_pct"] = f.rms[LATTICE_BEAT_X];
    d["beat_y_pct"] = f.rms[LATTICE_BEAT_Y];
    d["orbit_x_mm"] = f.rms[LATTICE_ORBIT_X];
    d["orbit_y_mm"] = f.rms[LATTICE_ORBIT_Y];
    d["objective"] = f.objective;
    return d;
}

double weightOf(const py::dict &weights, const char *key)
{
    if (!weights.contains(key))
        return 1.0;
    const double w = weights[key].cast<double>();
    if (!std::isfinite(w) || w < 0)
        throw py::value_error(std::string("weights['") + key + "'] must be finite and >= 0");
    return w;
}

py::dict sort(const py::object &series, const py::object &twiss, const std::string &slots,
              bool line, bool all, uint64_t seed, const py::dict &weights, const py::object &assign,
              double radiusMm, const py::object &output)
{
    for (const auto &item : weights)
        if (item.first.cast<std::string>() != "beat" && item.first.cast<std::string>() != "orbit")
            throw py::value_error("weights takes the keys 'beat' and 'orbit'");
    if (!std::isfinite(radiusMm) || radiusMm <= 0)
        throw py::value_error("radius_mm must be a positive number");
    if (slots.find('\0') != std::string::npos)
        throw py::value_error("embedded null character in slots");
    const std::string seriesPath = pathBytes(series), twissPath = pathBytes(twiss);
    const std::string assignPath = assign.is_none() ? std::string() : pathBytes(assign);
    const std::string folder = output.is_none() ? std::string() : pathBytes(output);
    LatticeRequest req = {};
    req.twiss = twissPath.c_str();
    req.series = seriesPath.c_str();
    req.slots = slots.c_str();
    req.assign = assign.is_none() ? nullptr : assignPath.c_str();
    req.line = line;
    req.all = all;
    req.seed = seed;
    req.weights = LatticeWeights{weightOf(weights, "beat"), weightOf(weights, "orbit")};
    req.radiusMm = radiusMm;
    LatticeJob job;
    LatticeError err;
    bool done;
    {
        py::gil_scoped_release nogil;
        done = LatticeJob_run(&job, &req, &err) &&
               (output.is_none() || LatticeJob_write(&job, folder.c_str(), nullptr, &err));
        if (!done && job.given)
            LatticeJob_free(&job);
    }
    if (!done) {
        PyErr_SetObject(errorType, decoded(err.message).ptr());
        throw py::error_already_set();
    }
    py::dict out;
    try {
        py::list assignment, spares;
        for (int32_t j = 0; j < job.slots.count; j++)
            assignment.append(
                py::make_tuple(decoded(TwissTable_name(&job.twiss, job.slots.row[j])),
                               decoded(LatticeSeries_name(&job.series, job.result[j]))));
        for (int32_t k = job.slots.count; k < job.series.count; k++)
            spares.append(decoded(LatticeSeries_name(&job.series, job.result[k])));
        py::dict figures;
        figures["result"] = figuresDict(job.resultFigures);
        figures["given"] = figuresDict(job.givenFigures);
        figures["random_median"] = figuresDict(job.randoms.median);
        figures["random_p5"] = figuresDict(job.randoms.p5);
        figures["median_random_assignment"] = figuresDict(job.medianFigures);
        out["assignment"] = assignment;
        out["spares"] = spares;
        out["sorted"] = job.sorted != 0;
        out["figures"] = figures;
    } catch (...) {
        LatticeJob_free(&job);
        throw;
    }
    LatticeJob_free(&job);
    return out;
}

} // namespace

void SortModule_register(py::module_ &m)
{
    errorType = py::object(m.attr("Error")).release().ptr();
    m.def("sort", sort, py::arg("series"), py::kw_only(), py::arg("twiss"), py::arg("slots"),
          py::arg("line") = false, py::arg("all") = false, py::arg("seed") = 1,
          py::arg("weights") = py::dict(), py::arg("assign") = py::none(),
          py::arg("radius_mm") = 10.0, py::arg("output") = py::none(),
          "rotcoil-sort's job: the magnets of series.csv sorted onto the QUADRUPOLE rows of the "
          "TFS optics table twiss whose NAME matches slots (line: a transfer line; all: failed "
          "magnets too; weights: {'beat': W, 'orbit': W}; assign: a CSV of slot and magnet to "
          "evaluate instead of sorting; radius_mm: the series' table radius). Returns a dict: "
          "'assignment' [(slot, magnet)], 'spares', 'sorted' and 'figures' (result, given, "
          "random_median, random_p5, median_random_assignment: rms beat_x_pct, beat_y_pct, "
          "orbit_x_mm, orbit_y_mm and the objective). With output, an existing folder, writes the "
          "program's files into it.");
}
