#!/usr/bin/env bash
# The bridge client against the fake bridge fastbridge (../shared/bench beside the repository):
#   one whole BridgeConfig::call, one after another, beside fastbridge's own sequential client
#   (`fastbridge --bench`), alternating                        goal: within 1.3x at the median
#   1,000 calls spawned at once on the one io_context, beside 1,000 one after another
#                                                               goal: all succeed, in less time
# bench_bridge (bridge_bench.cpp) measures and prints the figures; this script builds it and the
# fake, serves the fake for the run and prints what the fake counted.
#
#   bench/bridge/run.sh [--no-spin] [--threads N] [bench_bridge options...]
# --no-spin: the fake sleeps in epoll_wait instead of busy-polling, so every exchange also pays
# for waking it; --threads: the fake's worker threads (default 1). Other options go to
# bench_bridge: --rounds R, --calls N, --concurrent C, --bursts K.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../calibration.sh"
shared="$(calibration_dir "$root")"
[ -f "$shared/fastbridge.c" ] || { echo "no fake bridge at $shared/fastbridge.c" >&2; exit 2; }

spin=--spin
threads=1
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-spin) spin=""; shift ;;
    --threads) threads="$2"; shift 2 ;;
    --rounds|--calls|--concurrent|--bursts) pass+=("$1" "$2"); shift 2 ;;
    *) echo "usage: $0 [--no-spin] [--threads N] [--rounds R] [--calls N] [--concurrent C] [--bursts K]" >&2
       exit 2 ;;
  esac
done

cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target bench_bridge >/dev/null
work="$(mktemp -d)"
trap 'stop_fastbridge "$work" >/dev/null; rm -rf "$work"' EXIT

# The socket lives in a runtime folder of the run's own; the token is a file like the
# application's.
mkdir -m 700 "$work/run"
(umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token")
socket="$work/run/korvane.bridge"
start_fastbridge "$shared" "$work" "$socket" --threads "$threads" $spin
echo "fake bridge: fastbridge --threads $threads ${spin:-(sleeping in epoll_wait)};" \
  "listen backlog $(cat /proc/sys/net/core/somaxconn) (65535 asked, capped at net.core.somaxconn)"

status=0
env -u KORVANE_MCP_LOG XDG_RUNTIME_DIR="$work/run" \
  "$root/build/release/bench/bridge/bench_bridge" "$work/fastbridge" "$work/token" \
  ${pass[@]+"${pass[@]}"} || status=$?

# the fake's own client's connections included
stop_fastbridge "$work"
exit "$status"
