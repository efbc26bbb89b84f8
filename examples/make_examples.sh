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
# micrometres, rolls of a few mrad, a few units of sextupole (b3, a3) and of the allowed
# dodecapole (b6) and 20-pole (b10), small other terms, and a little noise. Jobs 1 and 2
# are centred on a dipole of 0.3768 T, which their gradients put 7-8 mm off the magnet
# centre.
common="--harmonics 15 --radius-mm 20 --t-coil 0.15 --dq-coil 0.148"
long=0.061859729043563
short=0.057441176969023

"$gen" $common --nominal-length $long --gradient 52.37 \
    --x0 23.4e-6 --y0 -41.7e-6 --roll 2.15e-3 \
    --b 3=3.18 --a 3=-1.42 --b 4=0.41 --a 4=-0.23 \
    --b 5=-0.17 --a 5=0.09 --b 6=4.73 --a 6=-0.61 \
    --b 7=0.08 --b 10=-0.64 --a 10=0.12 --b 14=0.21 \
    --records 7 --noise-rel 2e-5 --noise-abs 1e-6 --seed 302 --line-end crlf \
    "$out/QUOLT-PMQ_0302_0002_001.dat"

"$gen" $common --nominal-length $long --gradient 46.82 \
    --x0 -36.5e-6 --y0 18.3e-6 --roll -1.37e-3 \
    --b 3=2.41 --a 3=2.06 --b 4=-0.35 --a 4=0.18 \
    --b 6=3.92 --a 6=0.44 --b 10=-0.51 \
    --records 6 --noise-rel 2e-5 --noise-abs 1e-6 --seed 303 --line-end lf \
    "$out/QUOLT-PMQ_0303_0001_001.dat"

# 0501 measured twice: the same magnet, mounted again with another offset and roll.
m0501="--gradient 61.45 --b 3=-2.73 --a 3=1.15 --b 4=0.22 \
    --b 6=5.36 --a 6=0.27 --b 10=-0.82 --b 14=0.11"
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
    --b 3=1.87 --a 3=-3.09 --b 4=0.27 \
    --b 6=4.12 --a 6=-0.35 --b 10=-0.47 \
    --records 10 --noise-rel 2e-5 --noise-abs 1e-6 --seed 502 --line-end crlf \
    "$out/QUOLT-PMQ_0502_0001_001.dat"

"$gen" $common --nominal-length $short --gradient 64.17 \
    --x0 8.9e-6 --y0 -63.5e-6 --roll 1.06e-3 \
    --b 3=3.64 --a 3=0.72 --b 5=0.19 --b 6=2.85 \
    --b 10=-0.93 --a 10=0.15 --b 14=0.16 \
    --records 9 --noise-rel 2e-5 --noise-abs 1e-6 --seed 503 --line-end lf \
    "$out/QUOLT-PMQ_0503_0001_001.dat"
