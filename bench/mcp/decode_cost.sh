#!/usr/bin/env bash
# Instructions (valgrind callgrind) per decode of one line of the MCP connection: a typical
# tools/call, a ping and a tools/list, beside nlohmann::json parsing the same line into its
# generic tree. Each figure is the difference between a run of 1,100 decodes and one of 100,
# divided by 1,000, so start-up and exit cost nothing. Not part of CI.
#   bench/mcp/decode_cost.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target bench_mcp_decode >/dev/null
bench="$root/build/release/bench/mcp/bench_mcp_decode"

instructions() {  # instructions KIND N [--baseline]
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --loop "$@" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

per_decode() {  # per_decode KIND [--baseline]
  local short long
  short=$(instructions "$1" 100 "${@:2}")
  long=$(instructions "$1" 1100 "${@:2}")
  echo $(((long - short) / 1000))
}

printf '%-12s %12s %16s %7s\n' line decode nlohmann::json ratio
for kind in tools_call ping tools_list; do
  ours=$(per_decode "$kind")
  theirs=$(per_decode "$kind" --baseline)
  printf '%-12s %12s %16s %6.2fx\n' "$kind" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
done
