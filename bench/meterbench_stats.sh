#!/bin/sh
# Times meterbench itself: five simulated meters, headless, ten seconds, with no USB latency
# (what the software costs per tick) and with 1 ms (how close the ticks come to the link's
# rate). Prints the --stats lines and the peak resident memory of each run.
# usage: bench/meterbench_stats.sh [path/to/meterbench] [seconds]
set -eu
METERBENCH=${1:-build/src/app/meterbench}
SECONDS_TO_RUN=${2:-10}
CONFIG=$(mktemp -d)
trap 'rm -rf "$CONFIG"' EXIT
for LATENCY in 0 1; do
    echo "== meterbench --simulate 5 --headless --quit-after $SECONDS_TO_RUN --stats --sim-latency $LATENCY"
    OUT="$CONFIG/out.txt"
    if [ -x /usr/bin/time ]; then
        XDG_CONFIG_HOME="$CONFIG" /usr/bin/time -v "$METERBENCH" --simulate 5 --headless \
            --quit-after "$SECONDS_TO_RUN" --stats --sim-latency "$LATENCY" >"$OUT" 2>"$CONFIG/time.txt"
        grep -E '^(ticks=|link_)' "$OUT"
        grep 'Maximum resident set size' "$CONFIG/time.txt" | sed 's/^[[:space:]]*/peak_rss: /'
    else
        XDG_CONFIG_HOME="$CONFIG" "$METERBENCH" --simulate 5 --headless \
            --quit-after "$SECONDS_TO_RUN" --stats --sim-latency "$LATENCY" >"$OUT"
        grep -E '^(ticks=|link_)' "$OUT"
    fi
done
