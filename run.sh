#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds korvane_mcp (release) and starts it on standard input
# and output. Arguments are passed on (e.g. ./run.sh --version).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release --target korvane_mcp >/dev/null
exec build/release/src/korvane_mcp "$@"
