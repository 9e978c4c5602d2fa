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
