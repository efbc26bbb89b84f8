#!/bin/sh
# Regenerates the six example raw coil files of the built-in job list.
# Usage: make_examples.sh PATH/TO/rotcoil-benchgen
# Then run rotcoil without arguments from examples/work.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 PATH/TO/rotcoil-benchgen" >&2
    exit 2
fi
gen=$1
out="$(cd "$(dirname "$0")" && pwd)/Vorna/Measurements/Raw coil data"
mkdir -p "$out"

# Permanent-magnet quadrupoles on a 20 mm coil with 15 harmonic terms: offsets of tens of
# micrometres, rolls of a few mrad, a few units of sextupole and of the allowed dodecapole
# and 20-pole, small other terms, and a little noise. Jobs 1 and 2 are centred on a dipole
# of 0.3768 T, which their gradients put 7-8 mm off the magnet centre.
common="--harmonics 15 --radius-mm 20 --t-coil 0.15 --dq-coil 0.148"
long=0.061859729043563
short=0.057441176969023

"$gen" $common --nominal-length $long --gradient 52.37 \
    --x0 23.4e-6 --y0 -41.7e-6 --roll 2.15e-3 \
    --normal-units 2=3.18 --skew-units 2=-1.42 --normal-units 3=0.41 --skew-units 3=-0.23 \
    --normal-units 4=-0.17 --skew-units 4=0.09 --normal-units 5=4.73 --skew-units 5=-0.61 \
    --normal-units 6=0.08 --normal-units 9=-0.64 --skew-units 9=0.12 --normal-units 13=0.21 \
    --records 7 --noise-rel 2e-5 --noise-abs 1e-6 --seed 302 --line-end crlf \
    "$out/QUOLT-PMQ_0302_0002_001.dat"

"$gen" $common --nominal-length $long --gradient 46.82 \
    --x0 -36.5e-6 --y0 18.3e-6 --roll -1.37e-3 \
    --normal-units 2=2.41 --skew-units 2=2.06 --normal-units 3=-0.35 --skew-units 3=0.18 \
    --normal-units 5=3.92 --skew-units 5=0.44 --normal-units 9=-0.51 \
    --records 6 --noise-rel 2e-5 --noise-abs 1e-6 --seed 303 --line-end lf \
    "$out/QUOLT-PMQ_0303_0001_001.dat"

# 0501 measured twice: the same magnet, mounted again with another offset and roll.
m0501="--gradient 61.45 --normal-units 2=-2.73 --skew-units 2=1.15 --normal-units 3=0.22 \
    --normal-units 5=5.36 --skew-units 5=0.27 --normal-units 9=-0.82 --normal-units 13=0.11"
"$gen" $common --nominal-length $short $m0501 \
    --x0 57.2e-6 --y0 31.6e-6 --roll 3.84e-3 \
    --records 8 --noise-rel 2e-5 --noise-abs 1e-6 --seed 501 --line-end crlf \
    "$out/QUOLT-PMQ_0501_0001_001.dat"
"$gen" $common --nominal-length $short $m0501 \
    --x0 -12.8e-6 --y0 44.9e-6 --roll 3.61e-3 \
    --records 5 --noise-rel 2e-5 --noise-abs 1e-6 --seed 5012 --line-end lf \
    "$out/QUOLT-PMQ_0501_0002_001.dat"

"$gen" $common --nominal-length $short --gradient 58.93 \
    --x0 -48.1e-6 --y0 -26.4e-6 --roll -2.58e-3 \
    --normal-units 2=1.87 --skew-units 2=-3.09 --normal-units 3=0.27 \
    --normal-units 5=4.12 --skew-units 5=-0.35 --normal-units 9=-0.47 \
    --records 10 --noise-rel 2e-5 --noise-abs 1e-6 --seed 502 --line-end crlf \
    "$out/QUOLT-PMQ_0502_0001_001.dat"

"$gen" $common --nominal-length $short --gradient 64.17 \
    --x0 8.9e-6 --y0 -63.5e-6 --roll 1.06e-3 \
    --normal-units 2=3.64 --skew-units 2=0.72 --normal-units 4=0.19 --normal-units 5=2.85 \
    --normal-units 9=-0.93 --skew-units 9=0.15 --normal-units 13=0.16 \
    --records 9 --noise-rel 2e-5 --noise-abs 1e-6 --seed 503 --line-end lf \
    "$out/QUOLT-PMQ_0503_0001_001.dat"
