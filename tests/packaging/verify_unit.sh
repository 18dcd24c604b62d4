#!/bin/sh
# Checks the systemd unit with systemd-analyze: any complaint (an unknown key, a value it cannot
# read) fails, although the tool itself only warns. Skipped (77) where the tool is missing.
# Usage: verify_unit.sh <unit file> <program>
set -u
unit=$1
program=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not installed"; exit 77; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
# The installed program path does not exist here: check the unit against the built program.
sed "s|^ExecStart=.*|ExecStart=$program|" "$unit" > "$dir/velmora.service" || exit 1
grep -q "^ExecStart=$program\$" "$dir/velmora.service" || { echo "no ExecStart line"; exit 1; }
out=$(SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no "$dir/velmora.service" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  echo "systemd-analyze verify (status $rc):"
  echo "$out"
  exit 1
fi
echo "unit verified"
