#!/usr/bin/env bash
# Memory with big files: the server's peak RSS while 8 clients upload a 100 MB attachment each
# at once, then while 20 clients download one 100 MB attachment at once, against its idle RSS.
# Large request bodies wait in tmp/ and deliveries are read from their file in chunks, so
# neither should cost memory in proportion to the files. Usage: bench/bigfiles.sh <velmora
# program>. Run by bench/run.sh; everything runs on loopback, every transfer has a time limit,
# and everything started here is stopped by its PID at the end.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: bench/bigfiles.sh <velmora program>" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
size_mb=${BENCH_BIGFILE_MB:-100}
uploads=${BENCH_UPLOADS:-8}
downloads=${BENCH_DOWNLOADS:-20}
py=/usr/bin/python3
[ -x "$py" ] || py=$(python3 -c 'import sys; print(sys.executable)')

bench_name=bench/bigfiles
# shellcheck source=bench/lib.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
for tool in curl sqlite3; do command -v "$tool" >/dev/null || die "$tool is missing"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bigfiles.XXXXXX")
srv=$work/server
server_pid=""
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do stop_pid "$p"; done
  stop_pid "$server_pid"
  if [ $rc -ne 0 ]; then
    for f in "$srv/stdout.txt" "$srv/log/console.log" "$srv/log/error.log"; do
      [ -s "$f" ] && { say "--- $f"; tail -n 20 "$f"; }
    done
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port=$("$py" "$top/bench/probe.py" freeport)
mkdir -p "$srv"
printf '\n%s\nbench\nbenchpass1\nbenchpass1\n' "$port" |
  (cd "$srv" && exec "$program") >"$srv/install.txt" 2>&1 || die "the installation failed"
(cd "$srv" && exec "$program" >"$srv/stdout.txt" 2>&1) &
server_pid=$!
for _ in $(seq 1 500); do
  : 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$port" && break
  sleep 0.02
done
url=http://127.0.0.1:$port
cookie=$(curl -s -m 10 -o /dev/null -D - -d 'login=bench&password=benchpass1' "$url/auth" |
  sed -n 's/^Set-Cookie: \(auth=[^;]*\).*/\1/p' | tr -d '\r')
[ -n "$cookie" ] || die "signing in failed"

rss() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$server_pid/status"; }
# Resets the peak (VmHWM) to the current RSS, so each load's peak is its own.
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }

head -c "$((size_mb << 20))" /dev/urandom >"$work/big.bin"
sleep 1
idle=$(rss VmRSS)

# --- uploads: each a new topic with the file attached ------------------------------------------
ticket=$(curl -s -m 10 -H "Cookie: $cookie" -H 'Content-Type: application/json' \
  -d '{"table":"tickets","id":"0","values":{"title":"Big files"}}' "$url/api/dbupdate" |
  sed -n 's/.*"id":"\([0-9]*\)".*/\1/p')
[ -n "$ticket" ] || die "no ticket for the files"
json='{"table":"topics","id":"0","values":{"ticket":"'$ticket'","text":"attached"}}'
reset_peak
start=$(date +%s%N)
for i in $(seq 1 "$uploads"); do
  curl -s -m 300 -H "Cookie: $cookie" -F "json=$json;type=application/json" \
    -F "files=@$work/big.bin;type=application/octet-stream" "$url/api/dbupdate" \
    >"$work/up$i.txt" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
pids=()
up_s=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
up_peak=$(rss VmHWM)
stored=$(cat "$work"/up*.txt | grep -c '"id":' || true)
[ "$stored" -eq "$uploads" ] || say "bench/bigfiles: only $stored of $uploads uploads stored: $(head -c 200 "$work/up1.txt")"
left=$(find "$srv/tmp" -mindepth 1 | wc -l)

# --- downloads of one of them ------------------------------------------------------------------
id=$(sqlite3 "$srv/ws/1/app.db" "SELECT max(id) FROM storage")
[ -n "$id" ] || die "no stored file to download"
sleep 1
idle2=$(rss VmRSS)
reset_peak
start=$(date +%s%N)
for i in $(seq 1 "$downloads"); do
  curl -s -m 300 -o /dev/null -w '%{size_download}\n' -H "Cookie: $cookie" \
    "$url/api/download?id=$id" >"$work/down$i.txt" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
pids=()
down_s=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
down_peak=$(rss VmHWM)
whole=$(cat "$work"/down*.txt | grep -cx "$((size_mb << 20))" || true)

say "$uploads concurrent uploads of $size_mb MB: $stored stored in $up_s s, peak RSS $(mb "$up_peak") MB," \
  "$(mb $((up_peak - idle))) MB above idle ($(mb "$idle") MB); $left entries left in tmp/"
say "$downloads concurrent downloads of $size_mb MB: $whole whole in $down_s s, peak RSS" \
  "$(mb "$down_peak") MB, $(mb $((down_peak - idle))) MB above idle ($(mb "$idle") MB at start," \
  "$(mb "$idle2") MB before the downloads)"
