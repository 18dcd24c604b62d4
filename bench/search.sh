#!/usr/bin/env bash
# Ticket search benchmark (`make bench` runs it from bench/run.sh): a workspace of 100,000 tickets
# and 1,000,000 messages of Russian and English text drawn from several hundred words with a
# natural (Zipf) spread; a one-word, a two-word, a prefix and a phrase query through
# "tickets/search" at 8 connections, the same queries as the generic "contains" filter, the
# insert rate of "tickets/answer" with and without the index, and the index's share of the
# database. Usage: bench/search.sh <build folder> (velmora already built in it). Loopback only;
# the server started here is stopped by its PID when the script ends.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: bench/search.sh <build folder>" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
bench=$top/bench
build=$1
[[ $build == /* ]] || build=$PWD/$build

duration=${BENCH_DURATION:-5s}
tickets=${BENCH_SEARCH_TICKETS:-100000}
# A folder that keeps the filled server between runs (the fill takes minutes): filled and saved
# there when empty, copied from there otherwise. Unset: filled anew in the temporary folder.
saved=${BENCH_SEARCH_SAVED:-}
# Which parts run: "search", "contains", "answers" (all by default).
parts=${BENCH_SEARCH_PARTS:-search contains answers}
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)

bench_name=bench/search
# shellcheck source=bench/lib.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
for tool in wrk curl sqlite3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh installs it)"
done
program=""
for p in "$build/src/velmora" "$build/velmora"; do
  [ -x "$p" ] && { [ -z "$program" ] || [ "$p" -nt "$program" ]; } && program=$p
done
[ -n "$program" ] || die "no velmora program in $build (build the target velmora first)"

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-search.XXXXXX")
srv=$work/server
server_pid=""
cleanup() {
  local rc=$?
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port=$("$py" "$bench/probe.py" freeport)
db=$srv/ws/1/app.db
if [ -n "$saved" ] && [ -f "$saved/server/filled.txt" ]; then
  cp -a "$saved/server" "$work/" || die "copying the saved workspace failed"
  sed -i "s/^port:.*/port: $port/" "$srv/config.yaml"
  read -r fill_s words <"$srv/filled.txt"
  [ "$(sqlite3 "$db" 'SELECT count(*) FROM tickets')" -ge "$tickets" ] ||
    die "the saved workspace in $saved has fewer than $tickets tickets"
else
  mkdir -p "$srv"
  printf '\n%s\nbench\nbenchpass1\nbenchpass1\n' "$port" |
    (cd "$srv" && exec "$program") >"$srv/install.txt" 2>&1 || die "the installation failed"
  printf 'postlimit: 0\n' >>"$srv/config.yaml"
  # The workspace exists with its index, so the triggers index every message as it is written.
  fill_start=$(date +%s%N)
  words=$("$py" "$bench/search_data.py" "$db" "$tickets" 10) || die "filling the database failed"
  fill_s=$(awk -v ns=$(($(date +%s%N) - fill_start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
  if [ -n "$saved" ]; then
    printf '%s %s\n' "$fill_s" "$words" >"$srv/filled.txt"
    mkdir -p "$saved" && rm -rf "$saved/server" && cp -a "$srv" "$saved/" ||
      die "saving the filled workspace in $saved failed"
  fi
fi
read -r db_mb index_mb <<<"$(sqlite3 "$db" "SELECT round(sum(pgsize) / 1048576.0, 1),
  round(sum(CASE WHEN name LIKE 'tickets_search%' OR name LIKE 'topics_search%' THEN pgsize
  ELSE 0 END) / 1048576.0, 1) FROM dbstat" | tr '|' ' ')"
share=$(awk -v a="$index_mb" -v b="$db_mb" 'BEGIN { printf "%.0f", b ? 100 * a / b : 0 }')
say ""
say "search workspace: $tickets tickets, $((tickets * 10)) messages, $words, written with the" \
  "index in $fill_s s; database $db_mb MB, of it the index $index_mb MB ($share %)"

(cd "$srv" && exec "$program" >"$srv/stdout.txt" 2>&1) &
server_pid=$!
"$py" "$bench/probe.py" wait "$port" /nothing "$(date +%s%N)" 20 >/dev/null ||
  die "the server did not answer on port $port"
url=http://127.0.0.1:$port
cookie=$(curl -s -o /dev/null -D - -d 'login=bench&password=benchpass1' "$url/auth" |
  sed -n 's/^[Ss]et-[Cc]ookie: \(auth=[^;]*\).*/\1/p')
[ -n "$cookie" ] || die "signing in failed"

ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
row() { printf '%-44s %9s %9s %8s %8s %8s %8s\n' "$@"; }
clk_tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }
# label url body: one row of req/s, matches, p50 and p99 at 8 connections.
load() {
  local out n r p50 p90 p99 non2xx errs c0 c1
  c0=$(cpu_ticks)
  out=$(BENCH_METHOD=POST BENCH_BODY=$3 BENCH_COOKIE=$cookie wrk -t2 -c8 -d"$duration" \
    --timeout 30s -s "$bench/wrk.lua" "$2" 2>&1) || die "wrk failed on $2: $out"
  read -r _ n r p50 p90 p99 non2xx errs < <(grep '^WRK ' <<<"$out") ||
    die "no wrk summary for $2: $out"
  c1=$(cpu_ticks)
  [ "$non2xx$errs" = 00 ] || say "bench/search: $1: $non2xx non-2xx answers, $errs socket errors"
  row "$1" "$r" "$4" "$(ms "$p50")" "$(ms "$p99")" "$n" "$(awk -v t=$((c1 - c0)) -v hz="$clk_tck" \
    -v n="$n" 'BEGIN { printf "%.1f", n ? t * 1000 / hz / n : 0 }')"
}
# label url body matches: the "contains" filter scans every message, seconds per request, so it
# is timed one request at a time, three times.
sequential() {
  local times=() t
  for _ in 1 2 3; do
    t=$(curl -s -o /dev/null -w '%{time_total}' -b "$cookie" -H 'Content-Type: application/json' \
      -d "$3" "$2")
    times+=("$(awk -v t="$t" 'BEGIN { printf "%.0f", t * 1000 }')")
  done
  mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
  row "$1" "-" "$4" "${times[1]}" "${times[2]}" 3 "-"
}
# The number of matches a reply gives, checked once before the load.
matches() {
  curl -s -b "$cookie" -H 'Content-Type: application/json' -d "$2" "$url/$1" |
    "$py" -c 'import json, sys
r = json.load(sys.stdin)
assert not r.get("error"), r
print(r["count"])' || die "$1 $2 did not answer with a count"
}

search_body() { "$py" -c 'import json, sys; print(json.dumps({"query": sys.argv[1]}))' "$1"; }
contains_body() {
  "$py" -c 'import json, sys
print(json.dumps({"table": "topics", "filter": [
  {"column": "text", "compare": 6, "value": v} for v in sys.argv[1:]]}))' "$@"
}

wants() { [[ " $parts " == *" $1 "* ]]; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
say "load average at the start: $(loadavg)"

say ""
say "tickets/search (tickets found) and the \"contains\" filter of api/dbtable on topics"
say "(messages found); search under wrk -t2 -c8 -d$duration, 25 per page; contains one request"
say "at a time (its p50 column is the second of three, p99 the slowest)"
row "" "req/s" "matches" "p50 ms" "p99 ms" "requests" "cpu ms/req"
queries=("one word|принтер|принтер" "two words|оплата заказа|оплата;заказа"
  "prefix|заказ*|заказ" "phrase|\"не работает\"|не работает")
wants search && for q in "${queries[@]}"; do
  IFS='|' read -r label query contains <<<"$q"
  body=$(search_body "$query")
  load "search $label: $query" "$url/tickets/search" "$body" "$(matches tickets/search "$body")"
done
wants contains && for q in "${queries[@]}"; do
  IFS='|' read -r label query contains <<<"$q"
  IFS=';' read -r -a words_of <<<"$contains"
  body=$(contains_body "${words_of[@]}")
  sequential "contains $label: ${words_of[*]}" "$url/api/dbtable" "$body" \
    "$(matches api/dbtable "$body")"
done

if ! wants answers; then
  say "load average at the end: $(loadavg)"
  exit 0
fi

# Answers with the index and without it (its triggers dropped beside the running server), in
# alternating rounds so that other work on the machine falls on both alike; every round answers
# tickets of its own. The ratio is that of the median rates.
say ""
triggers=$(sqlite3 "$db" "SELECT group_concat(sql, ';' || char(10)) || ';' FROM sqlite_master
  WHERE type = 'trigger' AND name LIKE '%search%'")
answers() {  # label first-ticket
  local out r stored refused c0 c1
  c0=$(cpu_ticks)
  out=$(BENCH_COOKIE=$cookie BENCH_FIRST=$2 BENCH_SPAN=$((step / 4)) BENCH_COUNT=10 \
    wrk -t4 -c4 -d"$duration" -s "$bench/answer.lua" "$url/tickets/answer" 2>&1) ||
    die "wrk failed on tickets/answer: $out"
  read -r _ _ r _ _ _ _ _ < <(grep '^WRK ' <<<"$out") || die "no wrk summary: $out"
  read -r _ stored refused < <(grep '^ANSWERS ' <<<"$out") || die "no answer count: $out"
  c1=$(cpu_ticks)
  say "tickets/answer, 4 clients, $1: $r req/s ($stored stored, $refused refused or failed;" \
    "$(awk -v t=$((c1 - c0)) -v hz="$clk_tck" -v n="$stored" \
      'BEGIN { printf "%.2f", n ? t * 1000 / hz / n : 0 }') ms of server CPU per answer)"
  last_rate=$r
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  printf "%s", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Each round answers tickets of its own: step of them, a quarter to each of the 4 clients.
rounds=${BENCH_ANSWER_ROUNDS:-3}
step=$((tickets * 9 / 10 / (2 * rounds)))
with=() without=()
# A first, uncounted round warms the server's connections and caches, which would otherwise
# fall on the first measured round alone; its answers go to tickets no round answers.
BENCH_COOKIE=$cookie BENCH_FIRST=$((1 + 2 * rounds * step)) BENCH_SPAN=$((tickets / 40 / 4)) \
  BENCH_COUNT=10 wrk -t4 -c4 -d2s -s "$bench/answer.lua" "$url/tickets/answer" >/dev/null 2>&1 ||
  die "wrk failed on the warm-up round of tickets/answer"
for ((k = 0; k < rounds; k++)); do
  answers "with the index, round $((k + 1))" $((1 + 2 * k * step))
  with+=("$last_rate")
  sqlite3 -cmd '.timeout 5000' "$db" "DROP TRIGGER tickets_search_ai; DROP TRIGGER
    tickets_search_au; DROP TRIGGER tickets_search_ad; DROP TRIGGER topics_search_ai;
    DROP TRIGGER topics_search_au; DROP TRIGGER topics_search_ad;" ||
    die "dropping the triggers failed"
  answers "without the index, round $((k + 1))" $((1 + (2 * k + 1) * step))
  without+=("$last_rate")
  sqlite3 -cmd '.timeout 5000' "$db" "$triggers" || die "restoring the triggers failed"
done
with_rate=$(median "${with[@]}")
without_rate=$(median "${without[@]}")
say "tickets/answer with / without the index: $(awk -v a="$with_rate" -v c="$without_rate" \
  'BEGIN { printf "%.2f", c ? a / c : 0 }') (goal 0.8; medians $with_rate and $without_rate" \
  "req/s of $rounds rounds each)"
say "load average at the end: $(loadavg)"
