#!/usr/bin/env bash
# Sets up a fresh Debian machine, then builds and runs the whole test suite three times:
# natively (release), natively under the address and undefined-behaviour sanitizers (debug),
# and as the Windows build under Wine; drives the release build with the official MCP
# TypeScript SDK client (client); then runs each fuzz target briefly. Fails if any fails.
#   ./test.sh            everything
#   ./test.sh release    only the named stages (release, client, debug, windows, fuzz)
set -uo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh || exit 1

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release client debug windows fuzz)
jobs=$(nproc)
failed=()

build() {  # build PRESET
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

run_native() {  # run_native PRESET
  build "$1" && ctest --preset "$1" -j "$jobs"
}

# The MCP TypeScript SDK client drives the release build's server; the SDK and ajv come from the
# npm registry at the versions pinned in tests/client/package-lock.json.
run_client() {
  build release || return 1
  (cd tests/client && npm ci --no-audit --no-fund && node --test sdk_client.test.mjs)
}

run_windows() {
  build windows || return 1
  local prefix=build/windows/wineprefix
  # The first start of a prefix takes seconds; make it once, and keep one wineserver running
  # for the whole suite instead of one per test.
  export WINEPREFIX="$PWD/$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  build/windows/wine-run.sh cmd.exe /c exit 0 >/dev/null 2>&1 || true
  wineserver -p 600 || true
  ctest --preset windows
  local status=$?
  wineserver -k 2>/dev/null || true
  return $status
}

run_fuzz() {
  build fuzz || return 1
  local status=0 target
  for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    echo "fuzzing $(basename "$target") for 20 s"
    mkdir -p "build/fuzz/corpus/$(basename "$target")"
    "$target" -max_total_time=20 -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
      "build/fuzz/corpus/$(basename "$target")" >"build/fuzz/$(basename "$target").log" 2>&1 \
      || { status=1; tail -n 40 "build/fuzz/$(basename "$target").log"; }
  done
  return $status
}

for p in "${presets[@]}"; do
  echo "=== $p ==="
  case "$p" in
    release|debug) run_native "$p" ;;
    client) run_client ;;
    windows) run_windows ;;
    fuzz) run_fuzz ;;
    *) echo "unknown preset $p"; false ;;
  esac || failed+=("$p")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
