"""Eight threads loading and analysing at once get what one thread gets, bit for bit."""

import threading

import numpy as np

import rotcoil
from conftest import JOBS, RAW_DIR

THREADS = 8
X = np.linspace(-0.01, 0.01, 20001)
Y = np.linspace(0.004, -0.006, 20001)


def results(order):
    """Everything a thread computes, job by job in the given order, keyed by job index."""
    out = {}
    for k in order:
        name, length, target = JOBS[k]
        res = rotcoil.analyse(RAW_DIR / name, length, target)
        records = rotcoil.load_records(RAW_DIR / name, length)
        shift = records.centre(target, row=records.nrows - 1)
        out[k] = (res.dx, res.dy, res.angle, res.units_ref, res.units_10mm, shift,
                  records.units, records.field(X, Y, row=1))
    return out


def same(a, b):
    return all(np.array_equal(x, y) for x, y in zip(a, b))


def test_eight_threads_give_the_results_of_one():
    expected = results(range(len(JOBS)))
    got = [None] * THREADS
    errors = []
    start = threading.Barrier(THREADS)

    def work(t):
        try:
            start.wait()
            # Each thread takes the jobs in its own order, so different files overlap.
            order = [(k + t) % len(JOBS) for k in range(len(JOBS))]
            got[t] = results(order + order)
        except Exception as error:  # reported below with its thread
            errors.append((t, error))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for t in range(THREADS):
        assert all(same(got[t][k], expected[k]) for k in expected), t


def test_one_record_shared_by_threads():
    """Readers and transforms of one record from several threads: each transform is whole,
    so the record ends as after the same transforms one after another."""
    shared = rotcoil.load_raw(RAW_DIR / JOBS[0][0], JOBS[0][1])
    alone = shared.copy()
    for _ in range(THREADS * 20):
        alone.rotate(0.001)
    fields = []

    def work():
        for _ in range(20):
            shared.rotate(0.001)
            fields.append(shared.field(X, Y))

    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(fields) == THREADS * 20
    # Every step is the same rotation of the record as it then is, so any order of whole
    # transforms ends in the same record, bit for bit; a torn one would not.
    assert np.array_equal(shared.pn, alone.pn) and np.array_equal(shared.units, alone.units)
