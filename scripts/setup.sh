#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine (run as root, or with sudo
# available). Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  cmake ninja-build g++ make python3 time
  libasio-dev libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  unicode-data
  g++-mingw-w64-x86-64-posix wine wine64
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  hyperfine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm run the MCP SDK client check. A Node.js that is already there (for example one
# with npm built in, which Debian's npm package would conflict with) is used as it is.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
