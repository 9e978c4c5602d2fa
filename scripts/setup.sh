#!/usr/bin/env bash
# Installs prerequisites on a Debian 12 machine (run as root, or with sudo available). Safe to
# run again: packages already present are left as they are.
#   scripts/setup.sh         what building, testing and benchmarking need (./test.sh)
#   scripts/setup.sh server  only what building and running korvane_mcp needs (./run.sh)
set -euo pipefail

packages=(cmake ninja-build g++ libasio-dev)
if [ "${1:-}" != server ]; then
  packages+=(
    make python3 time
    libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
    unicode-data
    g++-mingw-w64-x86-64-posix wine wine64
    clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
    hyperfine
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${1:-}" != server ]; then
  # node and npm run the MCP SDK client check. A Node.js that is already there (for example one
  # with npm built in, which Debian's npm package would conflict with) is used as it is.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# The server alone needs no suggested extras; the test tools (Wine among them) keep theirs.
recommends=()
[ "${1:-}" != server ] || recommends=(--no-install-recommends)
$sudo apt-get install -y -qq "${recommends[@]}" "${missing[@]}"
