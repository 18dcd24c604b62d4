#!/usr/bin/env bash
# The Telegram customer channel under load: 4 customers write to a customer bot at once, each
# into its own open ticket that an operator on the team has answered, so every message also
# sends a notice through the notification bot, while the fake Bot API of tests/fixtures takes
# 200 ms for every sendMessage. Reports the messages stored per second and the webhook's reply
# times, against raw SQLite single-row commits measured right before and after.
# Usage: bench/telegram.sh <velmora program> [<velmora_bench>]. Run by bench/run.sh; everything
# runs on loopback and everything started here is stopped by its PID at the end.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: bench/telegram.sh <velmora program> [<velmora_bench>]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
bench=$top/bench
program=$(realpath "$1")
micro_bin=${2:+$(realpath "$2")}
duration=${BENCH_DURATION:-5s}
py=/usr/bin/python3
[ -x "$py" ] || py=$(python3 -c 'import sys; print(sys.executable)')

bench_name=bench/telegram
# shellcheck source=bench/lib.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
for tool in wrk curl node sqlite3; do command -v "$tool" >/dev/null || die "$tool is missing"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-tgbench.XXXXXX")
srv=$work/server
fake_pid=""
server_pid=""
cleanup() {
  local rc=$?
  stop_pid "$server_pid"
  stop_pid "$fake_pid"
  if [ $rc -ne 0 ]; then
    for f in "$work/fake.txt" "$srv/log/console.log" "$srv/log/error.log"; do
      [ -s "$f" ] && { say "--- $f"; tail -n 20 "$f"; }
    done
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The fake Bot API with a customer bot, a notification bot and the chats they write to.
fport=$("$py" "$bench/probe.py" freeport)
node "$top/tests/fixtures/botapi.mjs" "$fport" >"$work/fake.txt" 2>&1 &
fake_pid=$!
for _ in $(seq 1 500); do grep -q '^ready' "$work/fake.txt" 2>/dev/null && break; sleep 0.02; done
grep -q '^ready' "$work/fake.txt" || die "the fake Bot API did not start"
fake="http://127.0.0.1:$fport"
control() { curl -sf -d "$2" "$fake/_fake/$1" >/dev/null || die "fake $1 failed"; }
customer_token=9001:AAbench-customer_token
team_token=9002:AAbench-team_token
control bots "{\"token\":\"$customer_token\",\"id\":9001,\"username\":\"bench_shop_bot\"}"
control bots "{\"token\":\"$team_token\",\"id\":9002,\"username\":\"bench_team_bot\"}"
for chat in 2001 1001 1002 1003 1004; do control chats "{\"chat_id\":$chat}"; done

# The server: installed by its dialogue, with a host Telegram could reach and the fake as its
# Bot API; connected after its start-up round of the bots.
port=$("$py" "$bench/probe.py" freeport)
while [ "$port" = "$fport" ]; do port=$("$py" "$bench/probe.py" freeport); done
mkdir -p "$srv"
printf '\n%s\nbench\nbenchpass1\nbenchpass1\n' "$port" |
  (cd "$srv" && exec "$program") >"$work/install.txt" 2>&1 || die "the installation failed"
sed -i 's/^host: .*/host: 127.0.0.1:8443/' "$srv/config.yaml"
printf 'tgapi: %s\n' "$fake" >>"$srv/config.yaml"
db=$srv/ws/1/app.db
# The administrator is the operator on the team (chat 2001).
sqlite3 "$db" "UPDATE users SET chatid = 2001 WHERE id = 1"
(cd "$srv" && exec "$program") >"$work/stdout.txt" 2>&1 &
server_pid=$!
"$py" "$bench/probe.py" wait "$port" /nothing "$(date +%s%N)" 10 >/dev/null ||
  die "the server did not answer on port $port"
url=http://127.0.0.1:$port
sleep 2.5
cookie=$(curl -s -o /dev/null -D - -d 'login=bench&password=benchpass1' "$url/auth" |
  sed -n 's/^[Ss]et-[Cc]ookie: \(auth=[^;]*\).*/\1/p')
[ -n "$cookie" ] || die "signing in failed"
api() { curl -sf -H 'Content-Type: application/json' -H "Cookie: $cookie" -d "$2" "$url/$1"; }
api admin/tgcreate "{\"table\":\"tgbots\",\"id\":\"0\",\"values\":{\"token\":\"$customer_token\"}}" \
  >/dev/null || die "connecting the customer bot failed"
api admin/tgnfycreate "{\"token\":\"$team_token\"}" >/dev/null ||
  die "connecting the notification bot failed"
secret=""
for _ in $(seq 1 250); do
  secret=$(curl -s -d '{}' "$fake/_fake/webhooks" | "$py" -c '
import json, sys
hooks = json.load(sys.stdin)
c, t = hooks.get(sys.argv[1], {}), hooks.get(sys.argv[2], {})
if c.get("url", "").endswith("/tg/2-2") and t.get("url", "").endswith("/tgcmd/2-3"):
    print(c["secret_token"])' "$customer_token" "$team_token")
  [ -n "$secret" ] && break
  sleep 0.02
done
[ -n "$secret" ] || die "the bots' webhooks were not set"

# Each customer's first message opens a ticket; the administrator's answer makes the later
# messages notices to that operator.
deliver() {  # chat text update-id
  curl -sf -o /dev/null -H 'Content-Type: application/json' \
    -H "X-Telegram-Bot-Api-Secret-Token: $secret" -d "{\"update_id\":$3,\"message\":{\"message_id\":1,\"date\":1765000000,\"chat\":{\"id\":$1,\"type\":\"private\"},\"from\":{\"id\":$1,\"is_bot\":false,\"first_name\":\"Ольга\"},\"text\":\"$2\"}}" \
    "$url/tg/2-2" || die "delivering to the webhook failed"
}
for chat in 1001 1002 1003 1004; do deliver "$chat" "Здравствуйте!" "$chat"; done
sqlite3 -cmd '.timeout 5000' "$db" "INSERT INTO topics (ticket, text, time, userid)
  SELECT id, 'Слушаю вас.', strftime('%s','now'), 1 FROM tickets WHERE chatid BETWEEN 1001 AND 1004"
[ "$(sqlite3 "$db" "SELECT count(*) FROM tickets WHERE chatid BETWEEN 1001 AND 1004")" = 4 ] ||
  die "the customers' tickets were not opened"
# From here every sendMessage takes the fake 200 ms; the record starts empty.
sleep 0.5
control reset '{}'
control fail '{"method":"sendMessage","hang_ms":200,"times":1000000000}'

raw_rate() {  # commits/s of raw SQLite from 4 threads, the higher of the two ways; empty without
  [ -n "$micro_bin" ] && [ -x "$micro_bin" ] || return 0
  timeout 60 "$micro_bin" --benchmark_filter='^BM_RawSQLiteCommit' --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null | "$py" -c '
import json, sys
print("%.0f" % max(b["commits/s"] for b in json.load(sys.stdin)["benchmarks"]))' 2>/dev/null
}
topics() { sqlite3 -cmd '.timeout 5000' "$db" "SELECT count(*) FROM topics"; }
raw_before=$(raw_rate) || true
before=$(topics)
clk_tck=$(getconf CLK_TCK)
server_ticks() {  # user + system CPU of the server, in clock ticks
  local f
  read -r -a f <"/proc/$server_pid/stat"
  echo $((f[13] + f[14]))
}
ticks0=$(server_ticks)
out=$(BENCH_SECRET=$secret BENCH_CHAT_BASE=1000 wrk -t4 -c4 -d"$duration" \
  -s "$bench/telegram.lua" "$url/tg/2-2" 2>&1) || die "wrk failed: $out"
ticks1=$(server_ticks)
stored=$(($(topics) - before))
raw_after=$(raw_rate) || true
read -r _ n rps p50 p90 p99 non2xx errs < <(grep '^WRK ' <<<"$out") || die "no wrk summary: $out"
sends=$(curl -s -d '{}' "$fake/_fake/calls" | "$py" -c '
import json, sys
print(sum(1 for c in json.load(sys.stdin) if c["method"] == "sendMessage"))')
ms() { awk -v u="$1" 'BEGIN { printf "%.2f", u / 1000 }'; }
say "POST tg/2-2, 4 customers (texts into open tickets), the fake Bot API 200 ms per sendMessage:"
say "  $rps messages/s, reply p50 $(ms "$p50") ms, p90 $(ms "$p90") ms, p99 $(ms "$p99") ms" \
  "(goal below 50); $n delivered, $stored messages stored, non-2xx $non2xx, errors $errs;" \
  "$sends notices sent to the operator during the run"
say "  server CPU $(awk -v t=$((ticks1 - ticks0)) -v hz="$clk_tck" -v n="$stored" \
  'BEGIN { printf "%.0f", (n > 0 ? t * 1e6 / hz / n : 0) }') us per message stored"
if [ -n "$raw_before" ] && [ -n "$raw_after" ]; then
  raw_mean=$(awk -v a="$raw_before" -v b="$raw_after" 'BEGIN { printf "%.0f", (a + b) / 2 }')
  say "  raw SQLite commits, 4 threads: $raw_before/s before, $raw_after/s after;" \
    "messages / raw $(awk -v a="$rps" -v b="$raw_mean" 'BEGIN { printf "%.2f", a / b }') (goal 0.5)"
else
  say "  raw SQLite commits: velmora_bench not given, no comparison"
fi
# wrk stops with up to one message per connection sent and not yet answered.
[ "$stored" -ge "$n" ] && [ "$stored" -le $((n + 4)) ] ||
  say "bench/telegram: $n messages answered but $stored stored"
