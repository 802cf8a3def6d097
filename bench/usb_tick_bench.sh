#!/bin/sh
# Tick rate of meterbench on the real USB path: headless, through the unmodified libftdi1 over
# our libusb stand-in (LD_PRELOAD), with 1 ms per USB transfer and the chip's latency timer as
# meterbench sets it (2 ms). For 1, 2 and 5 meters it prints the ticks per second that the
# meters saw (measurements per second, from the stand-in's own timestamps) and the bound the
# meter's own measurement time sets.
# usage: bench/usb_tick_bench.sh path/to/meterbench path/to/libusb_standin.so [seconds]
set -eu
METERBENCH=$1
STANDIN=$2
SECONDS_TO_RUN=${3:-6}
SAMPLE_MS=0.01  # one sample of the virtual meter; a measurement takes oversample x this
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for METERS in 1 2 5; do
    REPORT="$WORK/report-$METERS.txt"
    XDG_CONFIG_HOME="$WORK/config-$METERS" XDG_STATE_HOME="$WORK/state-$METERS" HOME="$WORK" \
    LD_PRELOAD="$STANDIN" PXUSB_METERS=$METERS PXUSB_TRANSFER_MS=1 PXUSB_SAMPLE_MS=$SAMPLE_MS \
    PXUSB_REPORT="$REPORT" \
        "$METERBENCH" --headless --quit-after "$SECONDS_TO_RUN" >"$WORK/out.txt" 2>&1 || true
    # Measurements of the first meter: count and time span, from the stand-in's log. The
    # bound: one measurement per tick at the oversample the program set (the meter cannot
    # measure faster than oversample x sample time).
    awk -v meters="$METERS" -v sample_ms="$SAMPLE_MS" '
        function hex(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1; return v }
        $1 == "log" && $2 == "PXA0001" && $4 == "cmd" && $5 == "SET_MEASUREMENT_SAMPLE_RATE" { oversample = hex($7) }
        $1 == "log" && $2 == "PXA0001" && $4 == "cmd" && ($5 == "MEASURE" || $5 == "MEASURE_WITH_LOAD") {
            if (n == 0) first = $3; last = $3; n++ }
        END {
            rate = (n > 1 && last > first) ? (n - 1) * 1000 / (last - first) : 0
            measure_ms = (oversample > 0 ? oversample : 10) * sample_ms
            printf "meters=%d ticks_per_s=%.1f measurements=%d bound_ticks_per_s=%.0f (meter measurement %.2f ms)\n",
                   meters, rate, n, 1000 / measure_ms, measure_ms }
    ' "$REPORT"
done
