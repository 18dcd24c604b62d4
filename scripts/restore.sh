#!/usr/bin/env bash
# Puts a backup made by scripts/backup.sh back into an empty working folder.
#
#   scripts/restore.sh ARCHIVE TARGET_DIR
#
# TARGET_DIR must be empty or not exist yet: a restore never mixes with, or overwrites, an
# installation. Every workspace database is checked (PRAGMA integrity_check) after unpacking.
# Run as root, the files keep the owners they had; run as the program's user, they are that
# user's.
set -eu -o pipefail

die() {
  echo "restore: $*" >&2
  exit 1
}

[ $# -eq 2 ] || {
  echo "usage: $0 ARCHIVE TARGET_DIR" >&2
  exit 2
}
archive="$1"
target="$2"
command -v sqlite3 >/dev/null || die "the sqlite3 tool is missing"
[ -f "$archive" ] || die "no archive $archive"

if [ -e "$target" ]; then
  [ -d "$target" ] || die "$target is not a folder"
  [ -z "$(ls -A -- "$target")" ] || die "$target is not empty: restore only into an empty folder"
fi

# A backup lists config.yaml at its top, and nothing outside its own folder.
members=$(tar -tzf "$archive") || die "$archive is not a readable archive"
printf '%s\n' "$members" | grep -qx './config.yaml' || die "$archive holds no config.yaml"
if printf '%s\n' "$members" | grep -Eq '^/|(^|/)\.\.(/|$)'; then
  die "$archive names paths outside its folder"
fi

umask 077
mkdir -p -- "$target"
chmod 700 -- "$target"
tar -C "$target" -xzpf "$archive"
# The folders the program keeps for itself and a backup does not carry.
for dir in log tmp archive .well-known cache ws; do
  mkdir -p -- "$target/$dir"
done

status=0
for db in "$target"/ws/*/app.db; do
  [ -f "$db" ] || continue
  result=$(sqlite3 "$db" "PRAGMA integrity_check" 2>&1) || result="$result (sqlite3 failed)"
  if [ "$result" != "ok" ]; then
    echo "restore: $db fails its integrity check: $result" >&2
    status=1
  fi
done
[ "$status" = 0 ] || die "the restored folder $target is damaged"
echo "restore: $target is ready; start the program there" >&2
