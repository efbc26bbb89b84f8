"""The shimming library's bounded least squares against SciPy's lsq_linear (BVLS) on random
problems: over- and underdetermined, well- and ill-conditioned, with many bounds active."""

import numpy as np
import pytest
from scipy.optimize import lsq_linear

import rotcoil


def problem(rng, rows, cols, condition):
    """A of the given condition number (singular values spread log-evenly), b from a point
    well outside a box of random bounds, so that many of them hold at the minimum."""
    u, _ = np.linalg.qr(rng.standard_normal((rows, rows)))
    v, _ = np.linalg.qr(rng.standard_normal((cols, cols)))
    k = min(rows, cols)
    s = np.logspace(0, -np.log10(condition), k)
    a = u[:, :k] @ np.diag(s) @ v[:, :k].T
    lower = -rng.uniform(0.1, 0.8, cols)
    upper = rng.uniform(0.1, 0.8, cols)
    b = a @ rng.uniform(-2.3, 2.3, cols) + 0.05 * rng.standard_normal(rows)
    return a, b, lower, upper


def cost(a, b, x):
    return 0.5 * float(np.sum((a @ x - b) ** 2))


def kuhn_tucker_fault(a, b, lower, upper, x):
    """The largest violation of the optimality conditions, relative to the gradient's scale:
    no gradient into the box at a bound, none at all inside it."""
    g = a.T @ (a @ x - b)
    scale = np.linalg.norm(a, axis=0) * np.linalg.norm(a @ x - b) + 1e-300
    at_lower, at_upper = x <= lower, x >= upper
    inside = ~(at_lower | at_upper)
    fault = np.zeros_like(x)
    fault[at_lower] = np.maximum(-g[at_lower], 0)
    fault[at_upper] = np.maximum(g[at_upper], 0)
    fault[inside] = np.abs(g[inside])
    return float(np.max(fault / scale))


@pytest.mark.parametrize("rows, cols", [(26, 16), (40, 12), (12, 30), (60, 60)])
@pytest.mark.parametrize("seed", range(4))
def test_well_conditioned_problems_have_scipys_minimiser(rows, cols, seed):
    rng = np.random.default_rng(1000 * rows + 10 * cols + seed)
    a, b, lower, upper = problem(rng, rows, cols, 10.0)
    x = rotcoil.bounded_least_squares(a, b, lower, upper)
    assert np.all(x >= lower) and np.all(x <= upper)
    ref = lsq_linear(a, b, bounds=(lower, upper), method="bvls", tol=1e-15)
    active = np.sum((x == lower) | (x == upper))
    assert active >= cols // 4  # the bounds matter
    if rows >= cols:  # a unique minimiser
        np.testing.assert_allclose(x, ref.x, rtol=0, atol=1e-9)
    assert cost(a, b, x) <= cost(a, b, ref.x) * (1 + 1e-12) + 1e-15
    assert kuhn_tucker_fault(a, b, lower, upper, x) < 1e-10


@pytest.mark.parametrize("condition", [1e6, 1e10, 1e14])
@pytest.mark.parametrize("seed", range(3))
def test_ill_conditioned_problems_reach_scipys_minimum(condition, seed):
    rng = np.random.default_rng(seed + int(np.log10(condition)))
    a, b, lower, upper = problem(rng, 30, 18, condition)
    x = rotcoil.bounded_least_squares(a, b, lower, upper)
    assert np.all(x >= lower) and np.all(x <= upper)
    ref = lsq_linear(a, b, bounds=(lower, upper), method="bvls", tol=1e-15)
    # The minimiser is nearly free along the small singular directions; the minimum is not.
    assert cost(a, b, x) <= cost(a, b, ref.x) * (1 + 1e-9) + 1e-15
    assert kuhn_tucker_fault(a, b, lower, upper, x) < 1e-7


def test_infinite_and_equal_bounds():
    rng = np.random.default_rng(7)
    a = rng.standard_normal((20, 6))
    b = rng.standard_normal(20)
    free = np.full(6, np.inf)
    np.testing.assert_allclose(rotcoil.bounded_least_squares(a, b, -free, free),
                               np.linalg.lstsq(a, b, rcond=None)[0], atol=1e-12)
    # One side open, one variable pinned where lower equals upper.
    lower = np.array([-np.inf, 0.0, -0.2, 0.37, -np.inf, 0.0])
    upper = np.array([0.1, np.inf, 0.2, 0.37, np.inf, 0.05])
    x = rotcoil.bounded_least_squares(a, b, lower, upper)
    assert x[3] == 0.37
    # SciPy wants lower < upper: the pinned variable's column moves to the right-hand side.
    keep = [0, 1, 2, 4, 5]
    ref = lsq_linear(a[:, keep], b - 0.37 * a[:, 3], bounds=(lower[keep], upper[keep]),
                     method="bvls", tol=1e-15)
    np.testing.assert_allclose(x[keep], ref.x, atol=1e-10)


@pytest.mark.parametrize("args, message", [
    ((np.ones((3, 2)), np.ones(3), np.zeros(2), -np.ones(2)), "cannot be solved"),
    ((np.ones((3, 2)), np.array([1.0, np.nan, 0]), np.zeros(2), np.ones(2)), "cannot be solved"),
    ((np.ones((3, 2)), np.ones(2), np.zeros(2), np.ones(2)), "b must have"),
    ((np.ones(3), np.ones(3), np.zeros(1), np.ones(1)), "2-D"),
])
def test_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        rotcoil.bounded_least_squares(*args)
