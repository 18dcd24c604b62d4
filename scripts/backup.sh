#!/usr/bin/env bash
# A consistent copy of a (running) installation as one archive: every workspace database
# through SQLite's own snapshot, then the attachment units, the users' state, and the files of
# the working folder. Optionally sent to the S3 object store with the aws tool.
#
#   scripts/backup.sh [--upload] [--bucket NAME] DATA_DIR DEST_DIR
#
# Writes DEST_DIR/velmora-backup-<UTC time>.tar.gz (readable by its owner only) and prints its
# path. Exit status 3: the archive was written, but a workspace folder lacks attachment files
# that its database names (damage that was there before the backup). --upload copies it to s3://<bucket>/backups/ through the endpoint `s3endpoint` of
# config.yaml; the bucket is the program's own (the host up to its first ".", then
# "-velmora") unless --bucket names another. The aws tool reads its credentials from its own
# environment or configuration; this script never sees or prints them.
set -eu -o pipefail

usage() {
  echo "usage: $0 [--upload] [--bucket NAME] DATA_DIR DEST_DIR" >&2
  exit 2
}

upload=0
bucket=""
while [ $# -gt 0 ]; do
  case "$1" in
    --upload) upload=1 ;;
    --bucket)
      [ $# -ge 2 ] || usage
      bucket="$2"
      shift
      ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 2 ] || usage

die() {
  echo "backup: $*" >&2
  exit 1
}

command -v sqlite3 >/dev/null || die "the sqlite3 tool is missing"
data=$(cd "$1" && pwd) || die "no folder $1"
dest=$(cd "$2" && pwd) || die "no folder $2"
[ -f "$data/config.yaml" ] || die "$data holds no config.yaml: not a working folder"
case "$dest/" in
  "$data"/*) die "the destination must lie outside the working folder" ;;
esac

# The backup holds every secret of the installation: nothing in it is for other users.
umask 077
stage=$(mktemp -d "$dest/.velmora-backup.XXXXXX")
trap 'rm -rf -- "$stage"' EXIT

# A value of config.yaml (plain "key: value" lines as the installer writes them), unquoted.
config_value() {
  sed -n "s/^$1:[[:space:]]*//p" "$data/config.yaml" | head -n 1 |
    sed -e 's/[[:space:]]*$//' -e "s/^'\(.*\)'\$/\1/" -e 's/^"\(.*\)"$/\1/'
}

# Copies a tree file by file. A file that vanishes while we copy (a temporary file renamed
# into place, a deleted attachment) is skipped; any other failure ends the backup.
copy_tree() {
  local from="$1" to="$2" rel
  mkdir -p "$to"
  (cd "$from" && find . -mindepth 1 \( -type d -o -type f \) -printf '%y %P\0') |
    while IFS= read -r -d '' entry; do
      rel="${entry#? }"
      case "$entry" in
        d\ *) mkdir -p "$to/$rel" ;;
        *.tmp[0-9]*) ;; # a file being replaced right now: its final name is copied instead
        *)
          if ! cp -p -- "$from/$rel" "$to/$rel" 2>/dev/null; then
            if [ -e "$from/$rel" ]; then die "cannot copy $from/$rel"; fi
            rm -f -- "$to/$rel"
          fi
          ;;
      esac
    done
}

# Storage rows of the copied database whose bytes the copied storage folder does not hold
# whole (files kept only in the object store are not checked). Prints their count.
missing_files() {
  local copy="$1" list="$stage/files.csv"
  (cd "$copy/storage" 2>/dev/null && find . -type f -printf '%P,%s\n') >"$list" || : >"$list"
  sqlite3 -bail :memory: <<SQL
ATTACH '${copy//\'/\'\'}/app.db' AS c;
CREATE TABLE f(path TEXT PRIMARY KEY, size INTEGER);
.import --csv '${list//\'/\'\'}' f
SELECT count(*) FROM c.storage s WHERE s.unit != 1000000000 AND NOT EXISTS (
  SELECT 1 FROM f WHERE
    f.path = CASE WHEN s.unit = 0 THEN (s.id / 1000 + 1) || '/' || s.id
                  ELSE (s.unit / 1000 + 1) || '/' || s.unit || '.unit' END
    AND f.size >= CASE WHEN s.unit = 0 THEN s.size
                       ELSE s."offset" + s.size + s.preview END);
SQL
}

# One workspace: the database first, then everything else of its folder. Attachment bytes are
# written before the row that names them commits, and units only grow, so every row of the
# snapshot finds its bytes in the later copy. Only a file kept by itself can go (its row deleted
# after the snapshot); the check finds that, and the workspace is copied again.
backup_workspace() {
  local from="$1" to="$2" attempt name missing
  for attempt in 1 2 3; do
    rm -rf -- "$to"
    mkdir -p "$to"
    if [ -f "$from/app.db" ]; then
      sqlite3 -bail "$from/app.db" ".timeout 30000" \
        "VACUUM INTO '${to//\'/\'\'}/app.db'" >/dev/null || die "cannot snapshot $from/app.db"
    fi
    for name in "$from"/* "$from"/.[!.]*; do
      [ -e "$name" ] || continue
      case "${name##*/}" in
        app.db | app.db-wal | app.db-shm | app.db-journal | *.tmp[0-9]*) continue ;;
      esac
      if [ -d "$name" ]; then
        copy_tree "$name" "$to/${name##*/}"
      elif ! cp -p -- "$name" "$to/" 2>/dev/null; then
        if [ -e "$name" ]; then die "cannot copy $name"; fi
      fi
    done
    [ -f "$to/app.db" ] || return 0
    [ "$(sqlite3 "$to/app.db" "PRAGMA integrity_check")" = "ok" ] ||
      die "the copy of $from/app.db fails its integrity check"
    missing=$(missing_files "$to")
    if [ "$missing" = "0" ]; then return 0; fi
    echo "backup: $from: $missing files named by the snapshot are not in the copy" >&2
  done
  # Still missing after three snapshots: the working folder itself lacks them. The archive is
  # still made (it is what there is), and the exit status says it is incomplete.
  echo "backup: $from: the working folder itself lacks $missing attached files" >&2
  incomplete=1
}
incomplete=0

mkdir -p "$stage/data/ws"
for ws in "$data"/ws/*/; do
  [ -d "$ws" ] || continue
  id=$(basename "$ws")
  backup_workspace "${ws%/}" "$stage/data/ws/$id"
done

for name in config.yaml ws.txt tls.txt tgbots; do
  if [ -f "$data/$name" ]; then cp -p -- "$data/$name" "$stage/data/"; fi
done
# Local copies of files kept in the object store: the only copy of one whose upload failed.
if [ -d "$data/cache" ]; then copy_tree "$data/cache" "$stage/data/cache"; fi
# Certificate folders named relative to the working folder; absolute ones are not ours.
if [ -f "$data/tls.txt" ]; then
  while read -r _domain _ws cert _rest; do
    [ -n "${cert:-}" ] || continue
    case "$cert" in
      /*) echo "backup: not in the backup: certificate folder $cert" >&2 ;;
      *..*) echo "backup: not in the backup: certificate folder $cert" >&2 ;;
      *) if [ -d "$data/$cert" ]; then copy_tree "$data/$cert" "$stage/data/$cert"; fi ;;
    esac
  done <"$data/tls.txt"
fi

stamp=$(date -u +%Y%m%dT%H%M%SZ)
archive="$dest/velmora-backup-$stamp.tar.gz"
if [ -e "$archive" ]; then die "$archive exists already"; fi
tar -C "$stage/data" -czf "$stage/archive.tar.gz" .
sync "$stage/archive.tar.gz"
mv -- "$stage/archive.tar.gz" "$archive"
sync -- "$dest"

if [ "$upload" = 1 ]; then
  command -v aws >/dev/null || die "the aws tool is missing"
  endpoint=$(config_value s3endpoint)
  [ -n "$endpoint" ] || endpoint="https://storage.yandexcloud.net"
  if [ -z "$bucket" ]; then
    host=$(config_value host)
    bucket="${host%%.*}-velmora"
  fi
  aws s3 --endpoint-url="$endpoint" cp --only-show-errors -- "$archive" \
    "s3://$bucket/backups/${archive##*/}" >&2 || die "the upload to the object store failed"
fi

echo "$archive"
if [ "$incomplete" = 1 ]; then exit 3; fi
