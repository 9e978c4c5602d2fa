# Sourced by the benchmark scripts: where the calibration programs are, and serving the fake
# bridge for a run.

# The calibration programs (ideal.c, fastbridge.c) sit in shared/bench beside the checkout; a
# git worktree kept elsewhere finds them beside its main checkout.
#   calibration_dir ROOT    prints the folder for the checkout at ROOT
calibration_dir() {
  local dir="$1/../shared/bench" common
  if [ ! -d "$dir" ]; then
    common="$(git -C "$1" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)"
    [ -n "$common" ] && dir="$(dirname "$common")/../shared/bench"
  fi
  echo "$dir"
}

# The release preset's korvane_mcp, built first; prints its path.
#   release_server ROOT
release_server() {
  cmake --preset release -S "$1" >/dev/null
  cmake --build "$1/build/release" --target korvane_mcp >/dev/null
  echo "$1/build/release/src/korvane_mcp"
}

# Builds the calibration server ideal from SHARED and the client rt_client (bench/server) into
# WORK.
#   build_ideal_and_client SHARED WORK
build_ideal_and_client() {
  local bench
  bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  cc -O2 -pthread -o "$2/ideal" "$1/ideal.c"
  cc -O2 -Wall -Wextra -o "$2/rt_client" "$bench/server/rt_client.c"
}

# korvane_mcp runs from an installation tree, where it finds the bridge token; ideal reads the
# same token file (IDEAL_TOKEN_FILE). Makes WORK/Korvane with SERVER copied to
# bin/korvane_mcp and a fresh token in tmp/korvane-bridge.token, and the runtime folder WORK/run
# in which both servers find the bridge socket. Sets install_server and install_token.
#   make_installation WORK SERVER
install_server=""
install_token=""
make_installation() {
  mkdir -p "$1/Korvane/bin" "$1/Korvane/tmp" "$1/run"
  chmod 700 "$1/run"
  install_server="$1/Korvane/bin/korvane_mcp"
  install_token="$1/Korvane/tmp/korvane-bridge.token"
  cp "$2" "$install_server"
  (umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$install_token")
}

# Builds fastbridge from SHARED into WORK and serves SOCKET with the options given until
# stop_fastbridge; returns once it is ready. Sets fake_pid; its output goes to WORK/fake.out.
#   start_fastbridge SHARED WORK SOCKET [fastbridge options...]
fake_pid=""
start_fastbridge() {
  local shared="$1" work="$2" socket="$3"
  shift 3
  cc -O2 -pthread -o "$work/fastbridge" "$shared/fastbridge.c"
  "$work/fastbridge" "$socket" "$@" >"$work/fake.out" 2>"$work/fake.err" &
  fake_pid=$!
  for _ in $(seq 100); do
    grep -q '^fastbridge ready' "$work/fake.out" && return 0
    sleep 0.05
  done
  echo "fastbridge did not start:" >&2
  cat "$work/fake.err" >&2
  return 2
}

# Ends the fake and prints what it counted: connections, requests and errors.
#   stop_fastbridge WORK
stop_fastbridge() {
  [ -n "$fake_pid" ] || return 0
  kill -TERM "$fake_pid" 2>/dev/null
  wait "$fake_pid" 2>/dev/null || true
  fake_pid=""
  grep '^fastbridge stats' "$1/fake.out" || true
}
