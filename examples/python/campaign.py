"""Reads a rotcoil-campaign database as any SQLite reader can, with sqlite3 and pandas, and
plots the main field of every run against its measurement time: each magnet's
re-measurements joined, the reference magnet apart with its control limits (the mean and
+-3 sigma of its first 10 runs). Prints the current run of each magnet.

Usage: campaign.py DB [PNG-FILE]
  (default PNG-FILE: campaign-trend.png in the current folder)
"""

import pathlib
import sqlite3
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt
import pandas as pd

CONTROL_RUNS = 10


def read_runs(db_path):
    """Every run by magnet and time, with the main field normalised to the campaign's
    reference temperature where the campaign has a coefficient and the run a temperature."""
    # Read-only: the campaign is never changed from here.
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True) as db:
        runs = pd.read_sql(
            "SELECT id, magnet, stage, measured_at, reference, temperature_c, main, "
            "offset_x_um, offset_y_um FROM runs ORDER BY magnet, measured_at, id",
            db, parse_dates=["measured_at"])
        settings = pd.read_sql("SELECT temperature_coefficient_per_k AS alpha, "
                               "reference_temperature_c AS t_ref FROM campaign", db).iloc[0]
    runs["main_normalised"] = runs["main"]
    if pd.notna(settings.alpha):
        warm = runs["temperature_c"].notna()
        runs.loc[warm, "main_normalised"] = runs.loc[warm, "main"] / (
            1 + settings.alpha * (runs.loc[warm, "temperature_c"] - settings.t_ref))
    return runs


def current_runs(runs):
    """The current run of each magnet: its latest by measured_at, then by id."""
    return runs.groupby("magnet", sort=True).tail(1)


def plot(runs, png):
    production = runs[runs["reference"] == 0]
    reference = runs[runs["reference"] == 1]
    fig, (ax, ref_ax) = plt.subplots(2, 1, figsize=(9, 7), constrained_layout=True)
    for _, magnet in production.groupby("magnet"):
        ax.plot(magnet["measured_at"], magnet["main_normalised"], "o-", ms=3, lw=0.8,
                color="#2a5db0")
    ax.set_title("main field of every run; a re-measured magnet's runs joined")
    ax.set_ylabel("main field (T)")
    for name, magnet in reference.groupby("magnet"):
        values = magnet["main_normalised"].to_numpy()
        ref_ax.plot(range(1, len(values) + 1), values, "o", ms=4, color="#777", label=name)
        if len(values) >= CONTROL_RUNS:
            first = values[:CONTROL_RUNS]
            mean, sigma = first.mean(), first.std(ddof=1)
            for level, style in ((mean, "-"), (mean - 3 * sigma, "--"), (mean + 3 * sigma, "--")):
                ref_ax.axhline(level, ls=style, color="#c0161e" if style == "--" else "#3a7d44")
            out = [i for i in range(CONTROL_RUNS, len(values))
                   if abs(values[i] - mean) > 3 * sigma]
            ref_ax.plot([i + 1 for i in out], values[out], "x", ms=9, mew=2.5, color="#c0161e")
    ref_ax.set_title("reference magnet: control chart")
    ref_ax.set_xlabel("reference run")
    ref_ax.set_ylabel("main field (T)")
    fig.savefig(png, dpi=100)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    runs = read_runs(sys.argv[1])
    png = pathlib.Path(sys.argv[2] if len(sys.argv) == 3 else "campaign-trend.png")
    for _, run in current_runs(runs).iterrows():
        print(f"{run.magnet}: current run {run.id} ({run.stage}), "
              f"main {run.main_normalised:.10g} T")
    plot(runs, png)
    print(f"wrote {png}")


if __name__ == "__main__":
    main()
