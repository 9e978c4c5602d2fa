#!/usr/bin/env bash
# Sets up a fresh Debian machine with what korvane_mcp needs, builds it (release, without the
# tests) and starts it on standard input and output. Arguments are passed on (e.g.
# ./run.sh --version).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh server >&2
cmake --preset server >/dev/null
cmake --build --preset server --target korvane_mcp >/dev/null
exec build/server/src/korvane_mcp "$@"
