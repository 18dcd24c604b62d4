#!/usr/bin/env bash
# Load benchmarks of a release build (`make bench`): velmora against nginx serving the same static
# bytes, the 404 page and a POST route under wrk, the ticket routes on 1,000,000 messages and the
# ticket writes against raw SQLite commits, the customer's routes (form submissions, the ticket
# page's reads and polling), idle keep-alive connections, memory, the stop time and the
# microbenchmarks. Usage: bench/run.sh <build folder>. Everything runs on loopback
# and everything started here is stopped by its PID when the script ends.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: bench/run.sh <build folder>" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
bench=$top/bench
build=$1
[[ $build == /* ]] || build=$PWD/$build

duration=${BENCH_DURATION:-5s}
threads=${BENCH_THREADS:-2}
connections=${BENCH_CONNECTIONS:-64}
idle=${BENCH_IDLE:-1000}
min_time=${BENCH_MIN_TIME:-0.2}
rounds=${BENCH_ROUNDS:-3}
# "static": only the static-asset comparison with nginx (no ticket data, no other loads).
only=${BENCH_ONLY:-}
jobs=${JOBS:-$(nproc)}

bench_name=bench
# shellcheck source=bench/lib.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
case "$only" in "" | static) ;; *) die "BENCH_ONLY must be unset or static, not '$only'" ;; esac

for tool in wrk curl cmake; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh installs it)"
done
# The system interpreter: a version-manager shim can take a second to start.
py=/usr/bin/python3
[ -x "$py" ] || py=$(python3 -c 'import sys; print(sys.executable)') || die "python3 is missing"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || die "nginx is missing (scripts/deps.sh installs nginx-light)"

# --- build -----------------------------------------------------------------------------------
say "building velmora and velmora_bench in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = Release ] || say "bench: warning: $build is a '$build_type' build, not Release"
cmake --build "$build" -j "$jobs" --target velmora >"$build/bench-build.log" 2>&1 ||
  die "building velmora failed (see $build/bench-build.log)"
micro_bin=""
if [ "$only" = static ]; then
  :  # no microbenchmarks in this mode
elif cmake --build "$build" -j "$jobs" --target velmora_bench >>"$build/bench-build.log" 2>&1; then
  micro_bin=$build/bench/velmora_bench
else
  say "bench: warning: velmora_bench did not build (see $build/bench-build.log)"
fi
# The program is built in src/ of the build folder; a top-level one is taken if it is newer.
program=""
for p in "$build/src/velmora" "$build/velmora"; do
  [ -x "$p" ] && { [ -z "$program" ] || [ "$p" -nt "$program" ]; } && program=$p
done
[ -n "$program" ] || die "no velmora program in $build"

# --- the working folders and the clean-up --------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")
chmod 755 "$work"  # nginx's workers may run as another user and must reach their root
srv=$work/server
ngx=$work/nginx
server_pid=""
nginx_pid=""
hold_pid=""

cleanup() {
  local rc=$?
  stop_pid "$hold_pid"
  stop_pid "$server_pid"
  stop_pid "$nginx_pid"
  if [ $rc -ne 0 ]; then
    for f in "$srv/stdout.txt" "$srv/log/console.log" "$srv/log/error.log" "$ngx/error.log"; do
      [ -s "$f" ] && { say "--- $f"; tail -n 20 "$f"; }
    done
  fi
  if [ -n "${BENCH_KEEP:-}" ]; then say "bench: kept $work"; else rm -rf "$work"; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

load_start=$(loadavg)
say "velmora benchmarks  $(date '+%Y-%m-%d %H:%M')  $(nproc) cores  load average $load_start"
say "build $build"

# --- 1. the server in an installed folder ------------------------------------------------------
port=$("$py" "$bench/probe.py" freeport)
mkdir -p "$srv"
# The installation dialogue makes the folder, workspace 1 and its administrator, whose session
# the signed-in routes below use.
printf '\n%s\nbench\nbenchpass1\nbenchpass1\n' "$port" |
  (cd "$srv" && exec "$program") >"$srv/install.txt" 2>&1 || die "the installation failed"
# Every load below comes from one address: the public write routes' per-address limit is off.
printf 'postlimit: 0\n' >>"$srv/config.yaml"
# Data for the listings: 100,000 tickets with 10 messages each (1,000,000 messages of about
# 1 KB of Markdown, customer and operator taking turns) and 1,500 groups, written in one
# transaction before the server opens the database.
command -v sqlite3 >/dev/null || die "sqlite3 is missing (scripts/deps.sh installs it)"
if [ "$only" != static ]; then
fill_start=$(date +%s%N)
sqlite3 "$srv/ws/1/app.db" "
  BEGIN;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
  INSERT INTO tickets (title, state, last, username, email, source, rand)
    SELECT 'Обращение ' || i, i % 3, strftime('%s', 'now') - i, 'Клиент ' || (i % 997),
           'c' || i || '@example.com', 'web', 'benchrandkey' FROM n;
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)
  INSERT INTO topics (ticket, text, time, userid)
    SELECT i / 10 + 1,
           '### Сообщение ' || (i % 10 + 1) || ' к обращению ' || (i / 10 + 1) || char(10, 10) ||
           'Здравствуйте! После обновления **не открывается** личный кабинет, страница ' ||
           'грузится долго и потом показывает *ошибку 500*. Что уже пробовали:' || char(10, 10) ||
           '- перезагрузить компьютер и роутер' || char(10) ||
           '- открыть в другом браузере и в режиме инкогнито' || char(10) ||
           '- очистить кэш и cookies' || char(10, 10) ||
           'Ошибка появляется сразу после ввода пароля, код \`E' || (i % 977) || '\`. ' ||
           'Подробности на [странице статуса](https://status.example.com/' || i || ').' ||
           char(10, 10) || '1. Войти в кабинет' || char(10) || '2. Открыть раздел **Счета**' ||
           char(10) || '3. Нажать *Оплатить*' || char(10, 10) ||
           'Номер договора указан в профиле, телефон для связи тоже. ' ||
           'Спасибо за помощь, ждём ответа как можно скорее.',
           strftime('%s', 'now') - 1000000 + i, CASE WHEN i % 2 = 1 THEN 1 ELSE 0 END FROM n;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
  INSERT INTO roles (name, rights) SELECT 'Группа ' || i, '11' FROM n;
  COMMIT;" ||
  die "filling the database failed"
fill_s=$(awk -v ns=$(($(date +%s%N) - fill_start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
topic_bytes=$(sqlite3 "$srv/ws/1/app.db" "SELECT avg(length(CAST(text AS BLOB))) FROM topics")
say "workspace 1: 100,000 tickets, 1,000,000 messages of $(printf '%.0f' "$topic_bytes") bytes" \
  "on average, filled in ${fill_s} s; database $(du -m "$srv/ws/1/app.db" | cut -f1) MB"
fi
launch=$(date +%s%N)
(cd "$srv" && exec "$program" >"$srv/stdout.txt" 2>&1) &
server_pid=$!
# Start-up time: until the port accepts a connection, polled by the shell itself (no process
# start per attempt); the first HTTP answer is checked right after.
startup_ms=""
for _ in $(seq 1 2000); do
  if : 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$port"; then
    startup_ms=$((($(date +%s%N) - launch) / 1000000))
    break
  fi
  kill -0 "$server_pid" 2>/dev/null || die "the server ended at start"
  sleep 0.005
done
[ -n "$startup_ms" ] || die "the server did not listen on port $port"
read -r -a stat <"/proc/$server_pid/stat"
clk_tck=$(getconf CLK_TCK)
startup_cpu_ms=$(((stat[13] + stat[14]) * 1000 / clk_tck))
"$py" "$bench/probe.py" wait "$port" /nothing "$launch" 10 >/dev/null ||
  die "the server did not answer on port $port"
status_field() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" 2>/dev/null; }
rss_idle=$(status_field "$server_pid" VmRSS)
threads_idle=$(status_field "$server_pid" Threads)
say "server pid $server_pid on 127.0.0.1:$port: listening ${startup_ms} ms after launch" \
  "(${startup_cpu_ms} ms of CPU); RSS $rss_idle, $threads_idle threads"

# --- the static asset: the one velmora serves, or a .well-known file -------------------------
url=http://127.0.0.1:$port
version=$(sed -n 's/.*AppVersionCompact = "\([0-9]*\)".*/\1/p' "$top/src/core/app.h")
candidates=()
case "${BENCH_ASSET:-}" in
  .well-known) ;;  # asked for the fallback below
  ?*) candidates=("$BENCH_ASSET") ;;
  *)
    if [ -d "$top/resources/web" ]; then
      while IFS= read -r f; do candidates+=("${f#"$top/resources/web/"}"); done \
        < <(find "$top/resources/web" -type f | sort | head -n 200)
    fi
    candidates+=("js/velmora$version.js" "css/velmora$version.css" robots.txt favicon.ico)
    ;;
esac
# The largest asset up to 16 KiB measures per-request cost rather than memory bandwidth; failing
# that, the smallest one.
asset="" asset_size=0 small="" small_size=0
for c in ${candidates[@]+"${candidates[@]}"}; do
  read -r code size < <(curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "$url/$c")
  [ "$code" = 200 ] || continue
  if [ "$size" -le 16384 ] && [ "$size" -ge "$asset_size" ]; then asset=$c asset_size=$size; fi
  if [ -z "$small" ] || [ "$size" -lt "$small_size" ]; then small=$c small_size=$size; fi
done
[ -n "$asset" ] || { asset=$small; asset_size=$small_size; }
asset_note="embedded asset, answered on the I/O thread"
if [ -z "$asset" ]; then
  case "${BENCH_ASSET:-}" in .well-known | "") ;; *) die "asset $BENCH_ASSET is not served" ;; esac
  # No embedded asset: both sides serve one file of the .well-known folder instead. On velmora
  # that route reads the file on every request on a worker and writes the access log, so the
  # comparison is harsher than for an embedded asset.
  asset=.well-known/bench.txt
  for i in $(seq 1 40); do
    printf 'line %02d of the file both servers send for the benchmark\n' "$i"
  done >"$srv/$asset"
  asset_size=$(stat -c %s "$srv/$asset")
  asset_note="NOT an embedded asset: a file of .well-known (worker pool, disk read, access log)"
fi

# --- 2. nginx with the same bytes -------------------------------------------------------------
nport=$("$py" "$bench/probe.py" freeport)
while [ "$nport" = "$port" ]; do nport=$("$py" "$bench/probe.py" freeport); done
mkdir -p "$ngx/tmp" "$ngx/html/$(dirname "$asset")"
ctype=$(curl -s -o "$ngx/html/$asset" -w '%{content_type}' "$url/$asset")
[ -n "$ctype" ] || ctype=application/octet-stream
sed -e "s|@PREFIX@|$ngx|g" -e "s|@PORT@|$nport|g" -e "s|@ASSET@|$asset|g" -e "s|@TYPE@|$ctype|g" \
  "$bench/nginx.conf.in" >"$ngx/nginx.conf"
chmod -R a+rX "$ngx"
"$nginx" -c "$ngx/nginx.conf" -p "$ngx" -e "$ngx/error.log" >"$ngx/stdout.txt" 2>&1 &
nginx_pid=$!
"$py" "$bench/probe.py" wait "$nport" "/$asset" "$(date +%s%N)" 10 >/dev/null ||
  die "nginx did not answer on port $nport"
nurl=http://127.0.0.1:$nport
curl -s -o "$work/from-nginx" "$nurl/$asset"
cmp -s "$work/from-nginx" "$ngx/html/$asset" || die "nginx does not send the same bytes"
nctype=$(curl -s -o /dev/null -w '%{content_type}' "$nurl/$asset")
say "nginx pid $nginx_pid on 127.0.0.1:$nport ($(nproc) workers, access log off)"
say "static asset /$asset: $asset_size bytes, $ctype (nginx: $nctype); $asset_note"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url/nothing")" = 404 ] ||
  die "GET /nothing is not 404"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$url/error")" = 200 ] ||
  die "POST /error is not 200"

# --- 3. wrk ---------------------------------------------------------------------------------
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
# CPU time (user + system, clock ticks) of a server: the process and, for nginx, its workers.
cpu_ticks() {
  local pid total=0 f
  for pid in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    read -r -a f 2>/dev/null <"/proc/$pid/stat" || continue
    total=$((total + f[13] + f[14]))
  done
  echo "$total"
}
run_wrk() {  # label server-pid url [method body]; prints one row, leaves req/s in $last_rps
  local out line n r p50 p90 p99 non2xx errs c0 c1 cpu
  c0=$(cpu_ticks "$2")
  out=$(BENCH_METHOD=${4:-} BENCH_BODY=${5:-} wrk -t"$threads" -c"$connections" -d"$duration" \
    -s "$bench/wrk.lua" "$3" 2>&1) || die "wrk failed on $3: $out"
  c1=$(cpu_ticks "$2")
  printf '%s\n\n' "$out" >>"$work/wrk.log"
  line=$(grep '^WRK ' <<<"$out") || die "no wrk summary for $3: $out"
  read -r _ n r p50 p90 p99 non2xx errs <<<"$line"
  last_rps=$r
  # Server CPU per request hardly depends on what else runs on the machine, unlike req/s.
  cpu=$(awk -v t=$((c1 - c0)) -v hz="$clk_tck" -v n="$n" \
    'BEGIN { printf "%.1f", n ? t * 1e6 / hz / n : 0 }')
  last_cpu=$cpu
  printf '%-40s %9s %8s %8s %8s %8s %7s %8s\n' "$1" "$r" "$(ms "$p50")" "$(ms "$p90")" \
    "$(ms "$p99")" "$non2xx" "$errs" "$cpu"
}
warm() { wrk -t"$threads" -c"$connections" -d1s "$1" >/dev/null 2>&1 || true; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

say ""
say "wrk -t$threads -c$connections -d$duration (wrk runs on the same cores as the servers)"
printf '%-40s %9s %8s %8s %8s %8s %7s %8s\n' "" "req/s" "p50 ms" "p90 ms" "p99 ms" "non-2xx" \
  "errors" "cpu us/req"
warm "$url/$asset"
warm "$nurl/$asset"
# The two servers take turns so that a burst of other work on the machine hits both alike.
ours=() theirs=() ratios=() ours_cpu=() theirs_cpu=()
for round in $(seq 1 "$rounds"); do
  run_wrk "GET /$asset  velmora  #$round" "$server_pid" "$url/$asset"
  ours+=("$last_rps")
  ours_cpu+=("$last_cpu")
  run_wrk "GET /$asset  nginx    #$round" "$nginx_pid" "$nurl/$asset"
  theirs+=("$last_rps")
  theirs_cpu+=("$last_cpu")
  ratios+=("$(awk -v a="${ours[-1]}" -v b="$last_rps" 'BEGIN { printf "%.2f", b ? a / b : 0 }')")
done
static_summary() {
  static_rps=$(median "${ours[@]}")
  nginx_rps=$(median "${theirs[@]}")
  ratio=$(awk -v a="$static_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
  cpu_ratio=$(awk -v a="$(median "${ours_cpu[@]}")" -v b="$(median "${theirs_cpu[@]}")" \
    'BEGIN { printf "%.2f", a ? b / a : 0 }')
  verdict=""
  awk -v r="$ratio" 'BEGIN { exit !(r < 0.8) }' && verdict="  (below 0.8: see bench/README.md)"
  say "static asset, median req/s: velmora $static_rps, nginx $nginx_rps;" \
    "velmora / nginx $ratio$verdict (rounds: ${ratios[*]})"
  say "static asset, server CPU per request: velmora $(median "${ours_cpu[@]}") us," \
    "nginx $(median "${theirs_cpu[@]}") us; nginx / velmora $cpu_ratio" \
    "(rounds: velmora ${ours_cpu[*]}; nginx ${theirs_cpu[*]})"
}
if [ "$only" = static ]; then
  static_summary
  say "load average at start $load_start, at the end $(loadavg)"
  exit 0
fi
run_wrk "GET /nothing (404 page)  velmora" "$server_pid" "$url/nothing"
run_wrk "POST /error  velmora" "$server_pid" "$url/error" POST '{}'
# Signed-in JSON routes: the session check, one row read, and a listing of 25 rows.
cookie=$(curl -s -o /dev/null -D - -d 'login=bench&password=benchpass1' "$url/auth" |
  sed -n 's/^[Ss]et-[Cc]ookie: \(auth=[^;]*\).*/\1/p')
[ -n "$cookie" ] || die "signing in failed"
export BENCH_COOKIE=$cookie
run_wrk "POST /api/dbrow (one row)  velmora" "$server_pid" "$url/api/dbrow" POST \
  '{"table":"roles","id":"1"}'
run_wrk "POST /api/dbtable (25 of 100k)  velmora" "$server_pid" "$url/api/dbtable" POST \
  '{"table":"tickets","page":7}'
run_wrk "POST /api/dbupdate (insert)  velmora" "$server_pid" "$url/api/dbupdate" POST \
  '{"table":"tickets","values":{"title":"Новое обращение","state":0,"source":"web"}}'
unset BENCH_COOKIE
# The export of 1,500 groups: its time, and the peak memory it adds (the peak is reset first).
rss_before=$(status_field "$server_pid" VmRSS)
echo 5 >"/proc/$server_pid/clear_refs" 2>/dev/null || true
read -r dwn_code dwn_time dwn_size < <(curl -s -o "$work/export.xlsx" -b "$cookie" \
  -w '%{http_code} %{time_total} %{size_download}\n' "$url/api/dwnlist?table=roles")
[ "$dwn_code" = 200 ] || die "GET /api/dwnlist answered $dwn_code"
say "GET /api/dwnlist of 1,500 groups: $(awk -v t="$dwn_time" 'BEGIN { printf "%.0f", t * 1000 }')" \
  "ms, $dwn_size bytes; RSS before $rss_before, peak during $(status_field "$server_pid" VmHWM)"
static_summary
hwm_load=$(status_field "$server_pid" VmHWM)

# --- 3b. tickets ---------------------------------------------------------------------------------
# The operators' ticket routes on the 100,000 tickets and 1,000,000 messages filled above, signed
# in as the administrator.
export BENCH_COOKIE=$cookie
tcall() { curl -s -b "$cookie" -H 'Content-Type: application/json' -d "$2" "$url/tickets/$1"; }
# The replies are checked once before the load: a page of 25 with its count, a ticket of 10
# messages, the polling counters of a ticket just read.
tcall list '{"state":0}' | "$py" -c '
import json, sys
r = json.load(sys.stdin)
rows = r.get("values") or []
assert len(rows) == 25 and r.get("count", 0) > 0, r' 2>/dev/null ||
  die "tickets/list did not give a page of 25 with its count: $(tcall list '{"state":0}' | head -c 300)"
tcall ticket '{"id":"1"}' | "$py" -c '
import json, sys
r = json.load(sys.stdin)
assert len(r["topics"]) == 10 and "<strong>" in r["topics"][0]["text"], r' ||
  die "tickets/ticket did not give 10 rendered messages"
tcall check '{"id":"1"}' | "$py" -c '
import json, sys
r = json.load(sys.stdin)
assert r["counter"] == 10, r' || die "tickets/check did not count the 10 messages of ticket 1"
say ""
say "tickets (100,000 tickets, 1,000,000 messages), wrk -t$threads -c$connections -d$duration"
printf '%-40s %9s %8s %8s %8s %8s %7s %8s\n' "" "req/s" "p50 ms" "p90 ms" "p99 ms" "non-2xx" \
  "errors" "cpu us/req"
run_wrk "POST tickets/list (25 of state 0)" "$server_pid" "$url/tickets/list" POST '{"state":0}'
list_rps=$last_rps
# Every request opens another ticket: 1, 2, ... 100000 (each wrk thread from its own place).
BENCH_ID_MAX=100000 run_wrk "POST tickets/ticket (10 msgs x 1 KB)" "$server_pid" \
  "$url/tickets/ticket" POST '{"id":"%d"}'
ticket_rps=$last_rps
# The operators' working set: the same 200 recent tickets opened again and again (their
# rendered messages are then kept by the server).
BENCH_ID_MAX=200 run_wrk "POST tickets/ticket (200 tickets again)" "$server_pid" \
  "$url/tickets/ticket" POST '{"id":"%d"}'
hot_rps=$last_rps
run_wrk "GET /$asset  velmora (for check)" "$server_pid" "$url/$asset"
asset_now_rps=$last_rps
run_wrk "POST tickets/check" "$server_pid" "$url/tickets/check" POST '{"id":"1"}'
check_rps=$last_rps
check_ratio=$(awk -v a="$check_rps" -v b="$asset_now_rps" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
check_ratio_median=$(awk -v a="$check_rps" -v b="$static_rps" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
unset BENCH_COOKIE

# Answers from 4 clients against raw SQLite single-row commits from 4 threads (WAL,
# synchronous=FULL, on the same disk), measured right before and right after.
raw_rate() {  # prints the commits/s of the raw benchmark, empty without velmora_bench
  [ -n "$micro_bin" ] && [ -x "$micro_bin" ] || return 0
  timeout 60 "$micro_bin" --benchmark_filter='^BM_RawSQLiteCommit' --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null | "$py" -c "$raw_py" 2>/dev/null
}
# The raw rate is the higher of the two ways: a connection per thread, one shared connection.
raw_py='
import json, sys
r = {b["name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"]}
own, shared = r["BM_RawSQLiteCommit"]["commits/s"], r["BM_RawSQLiteCommitShared"]["commits/s"]
nt = r["BM_NewTicket"]["tickets/s"] if "BM_NewTicket" in r else 0
print("%.0f %.0f %.0f %.0f" % (max(own, shared), own, shared, nt))'

read -r raw_before raw_before_own raw_before_shared _ < <(raw_rate) || true
c0=$(cpu_ticks "$server_pid")
answer_out=$(BENCH_COOKIE=$cookie BENCH_FIRST=50001 BENCH_SPAN=5000 BENCH_COUNT=10 \
  wrk -t4 -c4 -d"$duration" -s "$bench/answer.lua" "$url/tickets/answer" 2>&1) ||
  die "wrk failed on tickets/answer: $answer_out"
c1=$(cpu_ticks "$server_pid")
printf '%s\n\n' "$answer_out" >>"$work/wrk.log"
read -r raw_after raw_after_own raw_after_shared _ < <(raw_rate) || true
read -r _ an answer_rps ap50 ap90 ap99 anon2xx aerrs < <(grep '^WRK ' <<<"$answer_out") ||
  die "no wrk summary for tickets/answer: $answer_out"
read -r _ answers_stored answers_refused < <(grep '^ANSWERS ' <<<"$answer_out") ||
  die "no answer count: $answer_out"
answer_cpu=$(awk -v t=$((c1 - c0)) -v hz="$clk_tck" -v n="$an" \
  'BEGIN { printf "%.1f", n ? t * 1e6 / hz / n : 0 }')
printf '%-40s %9s %8s %8s %8s %8s %7s %8s\n' "POST tickets/answer (4 clients)" "$answer_rps" \
  "$(ms "$ap50")" "$(ms "$ap90")" "$(ms "$ap99")" "$anon2xx" "$aerrs" "$answer_cpu"
say "tickets/answer: $answers_stored answers stored, $answers_refused refused or failed"
# NewTicket by itself, without HTTP: 4 threads call it directly, against the raw commits again.
nt_rate="" nt_raw=""
if [ -n "$micro_bin" ] && [ -x "$micro_bin" ]; then
  read -r nt_raw nt_raw_own nt_raw_shared nt_rate < <(timeout 120 "$micro_bin" \
    --benchmark_filter='^BM_(NewTicket|RawSQLiteCommit)' --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null | "$py" -c "$raw_py" 2>/dev/null) || true
fi
if [ -n "$raw_before" ] && [ -n "$raw_after" ]; then
  raw_mean=$(awk -v a="$raw_before" -v b="$raw_after" 'BEGIN { printf "%.0f", (a + b) / 2 }')
  say "raw SQLite commits, 4 threads (own connections / one shared): before" \
    "$raw_before_own/$raw_before_shared per s, after $raw_after_own/$raw_after_shared;" \
    "answers / raw $(awk -v a="$answer_rps" -v b="$raw_mean" 'BEGIN { printf "%.2f", a / b }')" \
    "(goal 0.7)"
else
  say "raw SQLite commits: velmora_bench not built, no comparison"
fi
if [ -n "$nt_rate" ]; then
  say "NewTicket, 4 threads (velmora_bench): $nt_rate tickets/s against raw commits" \
    "$nt_raw_own/s (own connections), $nt_raw_shared/s (one shared);" \
    "NewTicket / raw $(awk -v a="$nt_rate" -v b="$nt_raw" 'BEGIN { printf "%.2f", b ? a / b : 0 }')" \
    "(goal 0.7)"
fi
say "tickets/ticket $ticket_rps req/s (goal 5000; $hot_rps over 200 tickets read again)," \
  "tickets/list $list_rps req/s (goal 2000);" \
  "tickets/check / static asset $check_ratio next to it, $check_ratio_median of the median" \
  "(goal 0.8)"
hwm_load=$(status_field "$server_pid" VmHWM)

# --- 3c. the customer's routes ---------------------------------------------------------------
# Tickets from the public form by 4 clients against the raw commits measured right before and
# after, then with one 100 KB attachment each (the bytes the server wrote per ticket from
# /proc/<pid>/io); the customer's ticket page and its polling at $connections connections.
say ""
say "customer routes (no session; the filled tickets' key half is benchrandkey)"
printf '%-40s %9s %8s %8s %8s %8s %7s %8s\n' "" "req/s" "p50 ms" "p90 ms" "p99 ms" "non-2xx" \
  "errors" "cpu us/req"
pcall() { curl -s -H 'Content-Type: application/json' -d "$2" "$url/$1"; }
pcall tickets/post '{"values":{"text":"проверка"}}' | "$py" -c '
import json, sys
r = json.load(sys.stdin)
assert r["ticket"] == "/ticket/" + r["hash"], r' || die "tickets/post did not give a ticket key"
pcall pub/ticket '{"id":"1","key":"benchrandkey"}' | "$py" -c '
import json, sys
r = json.load(sys.stdin)
assert len(r["topics"]) == 10 and "<strong>" in r["topics"][0]["text"], r' ||
  die "pub/ticket did not give the 10 rendered messages of ticket 1"
pcall pub/check '{"id":"1","key":"benchrandkey"}' | "$py" -c '
import json, sys
r = json.load(sys.stdin)
assert r["counter"] == 10, r' || die "pub/check did not count the 10 messages of ticket 1"
written() { sed -n 's/^write_bytes: //p' "/proc/$server_pid/io" 2>/dev/null || echo 0; }
run_post() {  # label attachment-bytes; prints one row, leaves tickets/s in $post_rps
  local out c0 c1 w0 w1 n r p50 p90 p99 non2xx errs s f cpu
  c0=$(cpu_ticks "$server_pid")
  w0=$(written)
  out=$(BENCH_ATTACH=$2 wrk -t4 -c4 -d"$duration" -s "$bench/post.lua" "$url/tickets/post" 2>&1) ||
    die "wrk failed on tickets/post: $out"
  w1=$(written)
  c1=$(cpu_ticks "$server_pid")
  printf '%s\n\n' "$out" >>"$work/wrk.log"
  read -r _ n r p50 p90 p99 non2xx errs < <(grep '^WRK ' <<<"$out") ||
    die "no wrk summary for tickets/post: $out"
  read -r _ s f < <(grep '^POSTS ' <<<"$out") || die "no post count: $out"
  cpu=$(awk -v t=$((c1 - c0)) -v hz="$clk_tck" -v n="$n" \
    'BEGIN { printf "%.1f", n ? t * 1e6 / hz / n : 0 }')
  printf '%-40s %9s %8s %8s %8s %8s %7s %8s\n' "$1" "$r" "$(ms "$p50")" "$(ms "$p90")" \
    "$(ms "$p99")" "$non2xx" "$errs" "$cpu"
  post_rps=$r post_stored=$s post_failed=$f
  post_bytes=$(awk -v b=$((w1 - w0)) -v n="$s" 'BEGIN { printf "%.0f", n ? b / n : 0 }')
}
read -r praw_before praw_before_own praw_before_shared _ < <(raw_rate) || true
run_post "POST tickets/post (4 clients)" 0
plain_rps=$post_rps plain_stored=$post_stored plain_failed=$post_failed plain_bytes=$post_bytes
read -r praw_after praw_after_own praw_after_shared _ < <(raw_rate) || true
run_post "POST tickets/post + 100 KB (4 clients)" 102400
BENCH_ID_MAX=100000 run_wrk "POST pub/ticket (10 msgs x 1 KB)" "$server_pid" "$url/pub/ticket" \
  POST '{"id":"%d","key":"benchrandkey"}'
pub_ticket_rps=$last_rps
BENCH_ID_MAX=200 run_wrk "POST pub/ticket (200 tickets again)" "$server_pid" "$url/pub/ticket" \
  POST '{"id":"%d","key":"benchrandkey"}'
run_wrk "POST pub/check" "$server_pid" "$url/pub/check" POST '{"id":"1","key":"benchrandkey"}'
pub_check_rps=$last_rps
say "tickets/post: $plain_stored tickets stored ($plain_failed refused or failed), $plain_bytes" \
  "bytes written per ticket; with 100 KB each: $post_stored stored ($post_failed refused or" \
  "failed), $post_bytes bytes written per ticket"
if [ -n "$praw_before" ] && [ -n "$praw_after" ]; then
  praw_mean=$(awk -v a="$praw_before" -v b="$praw_after" 'BEGIN { printf "%.0f", (a + b) / 2 }')
  say "raw SQLite commits, 4 threads (own connections / one shared): before" \
    "$praw_before_own/$praw_before_shared per s, after $praw_after_own/$praw_after_shared;" \
    "tickets/post / raw $(awk -v a="$plain_rps" -v b="$praw_mean" 'BEGIN { printf "%.2f", a / b }')" \
    "(goal 0.7)"
fi
say "pub/ticket $pub_ticket_rps req/s, pub/check $pub_check_rps req/s at $connections connections"
hwm_load=$(status_field "$server_pid" VmHWM)

# --- 3d. the Telegram customer channel: a server and a fake Bot API of its own ---------------
say ""
say "Telegram customer channel (bench/telegram.sh)"
"$bench/telegram.sh" "$program" "$micro_bin" || say "bench: the Telegram load failed"

# --- 3e. memory with big files: its own server -----------------------------------------------
say ""
say "big files (bench/bigfiles.sh)"
"$bench/bigfiles.sh" "$program" || say "bench: the big-file memory check failed"

# --- 4. idle keep-alive connections ----------------------------------------------------------
nofile=$(ulimit -n)
if [ "$nofile" != unlimited ] && [ "$nofile" -lt $((idle + 128)) ]; then
  idle=$((nofile - 128))
  say "bench: only $nofile descriptors allowed: $idle idle connections"
fi
say ""
say "$idle idle keep-alive connections (each made one request), sequential GET /$asset on another:"
idle_rc=0
"$py" "$bench/idle_keepalive.py" check "$port" "/$asset" "$server_pid" "$idle" || idle_rc=$?

# --- 5. memory --------------------------------------------------------------------------------
say ""
# The kernel refreshes the high-water mark lazily: the larger reading is the peak.
hwm_end=$(status_field "$server_pid" VmHWM)
peak=$(printf '%s\n%s\n' "${hwm_load% kB}" "${hwm_end% kB}" | sort -n | tail -n 1)
say "memory: idle RSS at start $rss_idle; peak RSS (VmHWM) after the load $peak kB;" \
  "RSS now $(status_field "$server_pid" VmRSS)"

# --- 6. stop: SIGTERM while browsers hold idle keep-alive connections --------------------------
held=100
ready=$work/held
"$py" "$bench/idle_keepalive.py" hold "$port" "/$asset" "$held" 20 "$ready" &
hold_pid=$!
for _ in $(seq 1 500); do [ -s "$ready" ] && break; sleep 0.01; done
[ -s "$ready" ] || die "the idle connections for the stop were not opened"
stop_start=$(date +%s%N)
kill -TERM "$server_pid"
gone=""
for _ in $(seq 1 1000); do  # up to 10 s; a zombie counts as exited
  state=""
  read -r _ _ state _ 2>/dev/null <"/proc/$server_pid/stat" || true
  if [ -z "$state" ] || [ "$state" = Z ]; then gone=1; break; fi
  sleep 0.01
done
stop_ms=$((($(date +%s%N) - stop_start) / 1000000))
if [ -z "$gone" ]; then
  kill -KILL "$server_pid" 2>/dev/null || true
  stop_note="did NOT exit within 10 s (killed)"
fi
exit_status=0
wait "$server_pid" || exit_status=$?
server_pid=""
[ -n "$gone" ] && stop_note="exited after $stop_ms ms with status $exit_status"
grep -q "shutdown server" "$srv/log/console.log" 2>/dev/null ||
  stop_note="$stop_note, no 'shutdown server' line"
stop_pid "$hold_pid"
hold_pid=""
stop_pid "$nginx_pid"
nginx_pid=""
say ""
say "SIGTERM with $held idle keep-alive connections open: $stop_note"

# --- 7. microbenchmarks, once both servers have stopped -----------------------------------------
say ""
if [ -n "$micro_bin" ] && [ -x "$micro_bin" ]; then
  say "microbenchmarks: $micro_bin --benchmark_min_time=$min_time"
  timeout 300 "$micro_bin" --benchmark_min_time="$min_time" 2>&1 ||
    say "bench: velmora_bench failed"
else
  say "microbenchmarks: none built"
fi

"$bench/search.sh" "$build" || say "bench: the search benchmark failed"
say ""
say "load average at start $load_start, at the end $(loadavg)"
[ "$idle_rc" -eq 0 ] || say "bench: the idle keep-alive check found a problem (see above)"
