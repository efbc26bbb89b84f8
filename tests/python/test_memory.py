"""No numpy array points into library memory: every array is a copy that owns its data and
outlives the record or analysis it came from. Under the sanitizer build a view into freed
matrices would be reported here."""

import gc

import numpy as np

import rotcoil
from conftest import JOBS, RAW_DIR


def test_arrays_outlive_their_record_and_analysis():
    rec = rotcoil.load_records(RAW_DIR / JOBS[3][0], JOBS[3][1])
    arrays = [rec.pn, rec.ps, rec.units, rec.field(np.zeros(3), np.ones(3) * 1e-3)]
    expected = [a.copy() for a in arrays]
    res = rotcoil.analyse(RAW_DIR / JOBS[3][0], JOBS[3][1])
    arrays += [res.units_ref, res.units_10mm]
    expected += [res.units_ref, res.units_10mm]
    for a in arrays:
        assert a.flags.owndata and a.base is None and a.flags.writeable
    del rec, res
    gc.collect()
    # The library's heap is reused by new records; the arrays must not see it.
    churn = [rotcoil.load_raw(RAW_DIR / name).copy() for name, _, _ in JOBS]
    for a, b in zip(arrays, expected):
        assert np.array_equal(a, b)
        a *= 2.0  # writable memory of its own
    del churn


def test_a_record_transformed_leaves_earlier_arrays_alone():
    rec = rotcoil.load_raw(RAW_DIR / JOBS[4][0], JOBS[4][1])
    pn, units = rec.pn, rec.units
    rec.centre()
    rec.align()
    rec.set_radius(0.01)
    assert not np.array_equal(rec.pn, pn)
    assert np.array_equal(pn, rotcoil.load_raw(RAW_DIR / JOBS[4][0], JOBS[4][1]).pn)
    assert np.array_equal(units, rotcoil.load_raw(RAW_DIR / JOBS[4][0], JOBS[4][1]).units)
