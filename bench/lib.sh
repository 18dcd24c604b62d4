# Helpers shared by the bench scripts. Set bench_name (the prefix of error messages) before
# sourcing this file.
say() { printf '%s\n' "$*"; }
die() {
  say "${bench_name:-bench}: $*" >&2
  exit 1
}
stop_pid() {  # stops one process of ours and reaps it
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
