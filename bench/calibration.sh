# Sourced by the benchmark scripts. The calibration programs (ideal.c, fastbridge.c) sit in
# shared/bench beside the checkout; a git worktree kept elsewhere finds them beside its main
# checkout.
#   calibration_dir ROOT    prints the folder for the checkout at ROOT
calibration_dir() {
  local dir="$1/../shared/bench" common
  if [ ! -d "$dir" ]; then
    common="$(git -C "$1" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)"
    [ -n "$common" ] && dir="$(dirname "$common")/../shared/bench"
  fi
  echo "$dir"
}
