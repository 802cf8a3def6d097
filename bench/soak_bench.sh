#!/bin/sh
# Soak: runs meterbench with five simulated meters, headless, with no USB latency (the most
# ticks per second) for a given time, samples its resident memory every few seconds, and ends
# with the line
#   rss_start_mb=<after 10 s> rss_end_mb=<at the end> bytes_per_tick=<growth over the ticks between>
# Memory should stay flat: growth beyond noise means something is kept per tick.
# usage: bench/soak_bench.sh [seconds (default 120)] [path/to/meterbench] [sample interval s (default 5)]
set -eu
SECONDS_TO_RUN=${1:-120}
METERBENCH=${2:-build/src/app/meterbench}
INTERVAL=${3:-5}
case $SECONDS_TO_RUN in
    ''|*[!0-9]*) echo "soak_bench: seconds must be a whole number, not '$SECONDS_TO_RUN'" >&2; exit 2 ;;
esac
case $INTERVAL in
    ''|*[!0-9]*|0) echo "soak_bench: the sample interval must be a whole number of seconds above 0" >&2; exit 2 ;;
esac
if [ "$SECONDS_TO_RUN" -lt 2 ]; then
    echo "soak_bench: run for at least 2 seconds" >&2
    exit 2
fi
if [ ! -x "$METERBENCH" ]; then
    echo "soak_bench: no meterbench at $METERBENCH" >&2
    exit 2
fi
# The first sample is taken after 10 s, once start-up allocations are done; a shorter run
# takes it half-way.
WARMUP=10
if [ "$SECONDS_TO_RUN" -le "$WARMUP" ]; then
    WARMUP=$((SECONDS_TO_RUN / 2))
fi

WORK=$(mktemp -d)
PID=
cleanup() {
    if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
        kill -TERM "$PID" 2>/dev/null || true
        wait "$PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status" 2>/dev/null || echo 0
}
mb() {
    awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'
}

echo "== meterbench --simulate 5 --headless --sim-latency 0 --stats for ${SECONDS_TO_RUN} s"
XDG_CONFIG_HOME="$WORK" "$METERBENCH" --simulate 5 --headless --sim-latency 0 --stats >"$WORK/out.txt" 2>"$WORK/err.txt" &
PID=$!

START_KB=
ELAPSED=0
while [ "$ELAPSED" -lt "$SECONDS_TO_RUN" ]; do
    STEP=$INTERVAL
    if [ -z "$START_KB" ] && [ $((ELAPSED + STEP)) -gt "$WARMUP" ]; then
        STEP=$((WARMUP - ELAPSED))
    fi
    if [ $((ELAPSED + STEP)) -gt "$SECONDS_TO_RUN" ]; then
        STEP=$((SECONDS_TO_RUN - ELAPSED))
    fi
    sleep "$STEP"
    ELAPSED=$((ELAPSED + STEP))
    if ! kill -0 "$PID" 2>/dev/null; then
        echo "soak_bench: meterbench ended early:" >&2
        cat "$WORK/err.txt" >&2
        exit 1
    fi
    KB=$(rss_kb)
    echo "t=${ELAPSED}s rss_mb=$(mb "$KB")"
    if [ -z "$START_KB" ] && [ "$ELAPSED" -ge "$WARMUP" ]; then
        START_KB=$KB
        START_S=$ELAPSED
    fi
done
END_KB=$(rss_kb)

# SIGTERM takes the program's normal shutdown path, which prints the --stats lines.
kill -TERM "$PID"
STATUS=0
wait "$PID" || STATUS=$?
PID=
if [ "$STATUS" -ne 0 ]; then
    echo "soak_bench: meterbench exited with status $STATUS" >&2
    cat "$WORK/err.txt" >&2
    exit 1
fi
grep -E '^(ticks=|link_)' "$WORK/out.txt" || true
RATE=$(sed -n 's/^ticks=[0-9]* ticks_per_s=\([0-9.]*\).*/\1/p' "$WORK/out.txt")
if [ -z "$RATE" ]; then
    echo "soak_bench: meterbench printed no tick statistics" >&2
    exit 1
fi
# The ticks between the two samples, from the run's tick rate.
awk -v s="$START_KB" -v e="$END_KB" -v rate="$RATE" -v span=$((SECONDS_TO_RUN - START_S)) 'BEGIN {
    ticks = rate * span
    per_tick = ticks > 0 ? (e - s) * 1024 / ticks : 0
    printf "rss_start_mb=%.1f rss_end_mb=%.1f bytes_per_tick=%.3f\n", s / 1024, e / 1024, per_tick
}'
