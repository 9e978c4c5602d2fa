#!/usr/bin/env bash
# Round trips of korvane_mcp, as ratios to the calibration server ideal (../shared/bench beside
# the repository: one thread, blocking I/O), both driven by the same client in one run,
# alternating sessions (A B B A ...):
#   cold start: process start to the initialize answer      goal: within 1.3x of ideal
#   ping round trip, one request at a time                   goal: within 1.5x
#   tools/list round trip (39 tools against ideal's one)     goal: within 3x
#   1,000 pings written at once, until the last answer       goal: as fast as ideal or faster
#   peak resident memory before any bridge call              goal: under 3 MiB
# and with the fake bridge fastbridge (../shared/bench) serving both, each tool call making one
# bridge call (token, connect, authenticate, request, close):
#   tools/call round trip of list_services (ideal: its one tool)     goal: within 1.3x
#   install_package with 10 progress notifications, counted; beside ideal's plain tools/call,
#     which streams nothing                                          no goal: what progress adds
#   1,000 tools/call written at once, until the last answer          goal: faster than ideal
#   peak resident memory after them                                  goal: under 8 MiB
# The client (rt_client.c) sleeps while it waits, as real clients do; the fake busy-polls, so
# that waking it costs neither server anything.
#
#   bench/server/roundtrip.sh [--sessions N] [--scale K] [--no-bridge] [path/to/korvane_mcp]
# --sessions: recorded sessions per server (default 20); --scale: K times the round trips and
# bursts per session; --no-bridge: leave out the measures with bridge calls. Without a path it
# builds the release preset's korvane_mcp first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../calibration.sh"
shared="$(calibration_dir "$root")"
sessions=20
scale=1
bridge=1
server=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sessions) sessions="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --no-bridge) bridge=0; shift ;;
    -*) echo "usage: $0 [--sessions N] [--scale K] [--no-bridge] [path/to/korvane_mcp]" >&2; exit 2 ;;
    *) server="$1"; shift ;;
  esac
done
[ -f "$shared/ideal.c" ] || { echo "no calibration server at $shared/ideal.c" >&2; exit 2; }
[ -n "$server" ] || server="$(release_server "$root")"

work="$(mktemp -d)"
trap 'stop_fastbridge "$work" >/dev/null; rm -rf "$work"' EXIT
build_ideal_and_client "$shared" "$work"
# The sessions take turns, so the fake never serves both at once.
make_installation "$work" "$server"

with_bridge=()
if [ "$bridge" = 1 ]; then
  # rt_client's install_package measure counts these 10 progress lines.
  start_fastbridge "$shared" "$work" "$work/run/korvane.bridge" --spin --progress 10
  with_bridge=(--bridge)
fi

echo "korvane_mcp: $server"
"$work/rt_client" --sessions "$sessions" --scale "$scale" ${with_bridge[@]+"${with_bridge[@]}"} \
  --server ideal "$work/ideal" --no-progress \
  --env "IDEAL_TOKEN_FILE=$install_token" --env "XDG_RUNTIME_DIR=$work/run" \
  --stderr "$work/ideal.log" \
  --server korvane_mcp "$install_server" \
  --env NO_COLOR=1 --env "XDG_RUNTIME_DIR=$work/run" \
  --stderr "$work/korvane_mcp.log"

stop_fastbridge "$work"

# What the servers wrote to standard error beyond their usual lines is worth a look.
for name in ideal korvane_mcp; do
  log="$work/$name.log"
  [ -s "$log" ] || continue
  unusual=$(grep -c -E ' (WARN|ERROR) ' "$log" || true)
  if [ "$unusual" -gt 0 ]; then
    echo "$name logged $unusual WARN or ERROR lines, the first ones:"
    grep -m 5 -E ' (WARN|ERROR) ' "$log"
  fi
done
