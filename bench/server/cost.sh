#!/usr/bin/env bash
# What one tools/call costs korvane_mcp, as ratios to the calibration server ideal
# (../shared/bench beside the repository), both relaying every call to the same fake bridge
# fastbridge (two worker threads sleeping in epoll_wait):
#   user-space instructions per call, every thread (valgrind --tool=callgrind)   goal: within 5x
#   system calls per call, every thread (strace -f -c)                           goal: within 1.5x
# and what one call with a reply line of 64 MiB (fastbridge --big) costs in memory:
#   korvane_mcp's peak resident memory over a session of that one call     goal: under 2.5x the reply
# Each figure is the difference between a session of 1,100 tools/call of list_services, one
# after another, and one of 100, divided by 1,000: start-up and the end of a session cancel out.
# The sessions are rt_client's --calls load. The system calls are also listed by name, per call.
# Not part of CI: under valgrind the sessions take a while.
#
#   bench/server/cost.sh [--profile DIR] [path/to/korvane_mcp]
# --profile: keep korvane_mcp's callgrind output of the long session in DIR, with
# callgrind_annotate's top 40 functions by inclusive and by self cost (annotate-inclusive.txt,
# annotate-self.txt). Without a path it builds the release preset's korvane_mcp first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../calibration.sh"
shared="$(calibration_dir "$root")"
profile=""
server=""
while [ $# -gt 0 ]; do
  case "$1" in
    --profile) profile="$2"; shift 2 ;;
    -*) echo "usage: $0 [--profile DIR] [path/to/korvane_mcp]" >&2; exit 2 ;;
    *) server="$1"; shift ;;
  esac
done
[ -f "$shared/ideal.c" ] || { echo "no calibration server at $shared/ideal.c" >&2; exit 2; }
for tool in valgrind strace callgrind_annotate; do
  command -v "$tool" >/dev/null || { echo "$0 needs $tool" >&2; exit 2; }
done
[ -n "$server" ] || server="$(release_server "$root")"

work="$(mktemp -d)"
trap 'stop_fastbridge "$work" >/dev/null; rm -rf "$work"' EXIT
build_ideal_and_client "$shared" "$work"
make_installation "$work" "$server"
start_fastbridge "$shared" "$work" "$work/run/korvane.bridge" --threads 2

short=100
long=1100
per=$((long - short))

# session NAME CALLS OUT COUNTER [counter options...]: one --calls session of the server NAME
# under COUNTER, whose output goes to OUT.
session() {
  local name="$1" calls="$2" out="$3" counter="$4" args=() env=()
  shift 4
  case "$counter" in
    callgrind) args=("$(command -v valgrind)" -q --tool=callgrind "--callgrind-out-file=$out") ;;
    strace) args=("$(command -v strace)" -f -c -U name,calls -o "$out") ;;
    peak) args=(/usr/bin/time -f %M -o "$out") ;;
  esac
  if [ "$name" = ideal ]; then
    args+=("$work/ideal")
    env=(--env "IDEAL_TOKEN_FILE=$install_token")
  else
    args+=("$install_server")
    env=(--env NO_COLOR=1)
  fi
  local client=(--server "$name" "${args[0]}")
  for a in "${args[@]:1}"; do client+=(--arg "$a"); done
  "$work/rt_client" --calls "$calls" --timeout 600 "${client[@]}" "${env[@]}" \
    --env "XDG_RUNTIME_DIR=$work/run" --stderr "$work/$name.log"
}

# The instructions a callgrind output counted in all.
instructions() { sed -n 's/^summary: *//p; s/^totals: *//p' "$1" | head -n 1; }
# "name calls" lines of an strace -c -U name,calls output, the total left out.
syscalls() { awk 'NF == 2 && $2 ~ /^[0-9]+$/ && $1 != "total" { print $1, $2 }' "$1"; }

declare -A ir calls
for name in ideal korvane_mcp; do
  for n in "$short" "$long"; do
    session "$name" "$n" "$work/$name.$n.callgrind" callgrind
    session "$name" "$n" "$work/$name.$n.strace" strace
  done
  ir[$name]=$(( ($(instructions "$work/$name.$long.callgrind") -
                 $(instructions "$work/$name.$short.callgrind")) ))
  calls[$name]=$(( $(syscalls "$work/$name.$long.strace" | awk '{ s += $2 } END { print s }') -
                   $(syscalls "$work/$name.$short.strace" | awk '{ s += $2 } END { print s }') ))
done
stop_fastbridge "$work"

big=$((64 << 20))
start_fastbridge "$shared" "$work" "$work/run/korvane.bridge" --threads 2 --big "$big"
session korvane_mcp 1 "$work/korvane_mcp.big.peak" peak
stop_fastbridge "$work"
peak_kib=$(tail -n 1 "$work/korvane_mcp.big.peak")

echo "korvane_mcp: $server"
echo "per tools/call of list_services: (${long}-call session - ${short}-call session) / $per"
ratio() {  # ratio WHAT GOAL
  awk -v w="$1" -v a="$2" -v b="$3" -v g="$4" -v per="$per" 'BEGIN {
    r = b / a
    printf "%-36s ideal %9.1f   korvane_mcp %9.1f   ratio %5.2f   (goal <= %.1f: %s)\n",
      w, a / per, b / per, r, g, r <= g ? "met" : "MISSED" }'
}
ratio "user-space instructions" "${ir[ideal]}" "${ir[korvane_mcp]}" 5
ratio "system calls" "${calls[ideal]}" "${calls[korvane_mcp]}" 1.5
awk -v k="$peak_kib" -v b="$big" 'BEGIN {
  r = k * 1024 / b
  printf "peak resident memory, one call with a 64 MiB reply: %.1f MiB = %.2fx the reply   (goal < 2.5x: %s)\n",
    k / 1024, r, r < 2.5 ? "met" : "MISSED" }'
for name in ideal korvane_mcp; do
  echo "system calls of $name per tools/call, by name:"
  join -a 1 -a 2 -e 0 -o 0,1.2,2.2 \
    <(syscalls "$work/$name.$short.strace" | sort) <(syscalls "$work/$name.$long.strace" | sort) |
    awk -v per="$per" '{ d = ($3 - $2) / per; if (d >= 0.005 || d <= -0.005) printf "  %-20s %6.2f\n", $1, d }' |
    sort -k2,2 -rn
done

if [ -n "$profile" ]; then
  mkdir -p "$profile"
  cp "$work/korvane_mcp.$long.callgrind" "$profile/callgrind.out"
  annotate() {  # annotate INCLUSIVE: the header and the first 40 functions
    { callgrind_annotate --inclusive="$1" --threshold=100 "$profile/callgrind.out" || true; } |
      awk '/^-+$/ { rule++ } { print } rule >= 5 && ++shown > 40 { exit }'
  }
  annotate yes >"$profile/annotate-inclusive.txt"
  annotate no >"$profile/annotate-self.txt"
  echo "profile of korvane_mcp's ${long}-call session: $profile"
fi
