#!/usr/bin/env bash
# What the shim adds to every command: a script that does nothing, run through a copy of the
# shim and run directly by the interpreter, timed with hyperfine.
#   bench/shim/overhead.sh [path/to/shim] [runs]
# Without a path it builds the release preset's shim first. On Linux the interpreter is a
# program that does nothing (/bin/true under the name cmd.exe on PATH), so the difference of
# the two means is the shim's own cost: start, argument and path work, spawn and wait.
# Goal: under 2 ms added.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
shim="${1:-}"
runs="${2:-1000}"
if [ -z "$shim" ]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build "$root/build/release" --target shim >/dev/null
  shim="$root/build/release/bin/shim/shim"
fi
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/bin"
cp "$(type -P true)" "$work/tools/cmd.exe"
cp "$shim" "$work/bin/php.exe"
: >"$work/bin/php.cmd"

cd "$work"
PATH="$work/tools:$PATH" hyperfine -N --warmup 100 --runs "$runs" --export-json "$work/times.json" \
  --command-name direct "$work/tools/cmd.exe /e:ON /v:OFF /C $work/bin/php.cmd -v" \
  --command-name "through the shim" "$work/bin/php.exe -v"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
direct, shim = results["direct"], results["through the shim"]
added = (shim["mean"] - direct["mean"]) * 1000
median = (shim["median"] - direct["median"]) * 1000
print(f"shim overhead: {added:.3f} ms mean, {median:.3f} ms median "
      f"(direct {direct['mean'] * 1000:.3f} ms, through the shim {shim['mean'] * 1000:.3f} ms; "
      f"goal: under 2 ms)")
PY
