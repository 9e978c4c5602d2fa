#!/usr/bin/env bash
# Start-up benchmark of korvane_mcp: time from process start to the initialize answer, and the
# peak resident memory of a short session (initialize, ping, tools/list, end of input).
#   bench/server/startup.sh [path/to/korvane_mcp] [runs]
# Without a path it builds the release preset's korvane_mcp first. Goals: the initialize
# answer within 3 ms of start, peak RSS under 5 MiB.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
server="${1:-}"
runs="${2:-50}"
if [ -z "$server" ]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build "$root/build/release" --target korvane_mcp >/dev/null
  server="$root/build/release/src/korvane_mcp"
fi

python3 "$here/startup_driver.py" "$server" "$runs"

session() {
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    '{"jsonrpc":"2.0","id":1,"method":"ping"}' \
    '{"jsonrpc":"2.0","id":2,"method":"tools/list"}'
}
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
peak_kib=0
for _ in 1 2 3 4 5; do
  session | NO_COLOR=1 XDG_RUNTIME_DIR="$runtime" \
    /usr/bin/time -f '%M' -o "$runtime/peak" "$server" >/dev/null 2>&1
  kib=$(tail -n 1 "$runtime/peak")
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
done
awk -v k="$peak_kib" 'BEGIN { printf "peak resident memory of a session: %d KiB (%.2f MiB; goal: under 5 MiB)\n", k, k / 1024 }'
