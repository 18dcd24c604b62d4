#!/usr/bin/env bash
# Fills a workspace with demonstration tickets, so that a newcomer sees the ticket screens with
# content. Usage: scripts/demo-tickets.sh [count] [workspace folder]
#   count              tickets to add (default 30); each gets 1 to 5 messages
#   workspace folder   the folder holding app.db (default data/ws/1, the folder of `make run`)
# The database must have been created by the program (run `make run` once and install). The
# script writes with the sqlite3 tool inside one transaction; SQLite's locking makes that safe
# while the program runs, but open ticket screens only show the new tickets after a reload.
set -euo pipefail

count=${1:-30}
folder=${2:-data/ws/1}
db="$folder/app.db"

[[ "$count" =~ ^[0-9]+$ ]] && ((count > 0 && count <= 100000)) ||
  { echo "demo-tickets: count must be a number from 1 to 100000" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "demo-tickets: sqlite3 is required (scripts/deps.sh)" >&2; exit 1; }
[ -f "$db" ] || { echo "demo-tickets: $db not found; start the program once (make run)" >&2; exit 1; }
sqlite3 "$db" "SELECT 1 FROM tickets LIMIT 1" >/dev/null 2>&1 ||
  { echo "demo-tickets: $db has no tickets table" >&2; exit 1; }

titles=("Не печатает принтер" "Нет доступа к почте" "Ошибка при оплате заказа"
  "Как сменить пароль?" "Не приходит SMS с кодом" "Медленно открывается сайт"
  "Вернуть товар" "Счёт для бухгалтерии" "Не работает VPN" "Добавить сотрудника")
names=("Анна" "Борис" "Вера" "Глеб" "Дарья" "Егор" "Жанна" "Захар")
sources=("support" "sales" "site")
questions=("Здравствуйте! Проблема появилась сегодня утром.

Что уже пробовали:
- перезагрузка
- другой браузер" "Добрый день, подскажите, пожалуйста, что делать?" "Прикладываю описание:
**ошибка 500** при нажатии кнопки *Оплатить*.")
answers=("Здравствуйте! Проверили, всё работает. Попробуйте ещё раз." "Уточните, пожалуйста, номер заказа." "Готово, доступ выдан.

\`\`\`bash
ssh user@host
\`\`\`")

# The program stores message texts and titles with these characters written as entities
# (which leaves no apostrophe to double for SQL). Sets the variable named first.
esc() {
  local s=${2//&/&amp;}
  s=${s//\'/&#39;}
  s=${s//</&lt;}
  s=${s//>/&gt;}
  s=${s//\"/&#34;}
  printf -v "$1" "'%s'" "$s"
}
# The secret halves of the ticket keys, 12 characters of the ID alphabet each, drawn at once.
keys=$(LC_ALL=C tr -dc '123456789abcdefghijkmnprstuvwxyz' </dev/urandom | head -c $((count * 12)) || true)

now=$(date +%s)
sql="BEGIN IMMEDIATE;"
for ((i = 0; i < count; i++)); do
  title=${titles[RANDOM % ${#titles[@]}]}
  name=${names[RANDOM % ${#names[@]}]}
  source=${sources[RANDOM % ${#sources[@]}]}
  # Roughly a third waiting, a third answered, a third closed; older tickets first. The customer
  # writes first and they take turns, so a waiting ticket has an odd number of messages.
  state=$((RANDOM % 3))
  messages=$((1 + RANDOM % 4))
  (((messages % 2 == 1) == (state == 0))) || messages=$((messages + 1))
  last=$((now - (count - i) * 3600 - RANDOM % 600))
  esc title "$title"  # names and sources here hold no apostrophe
  sql+="INSERT INTO tickets (title, state, last, username, email, chatid, source, rand, botid, userid, lockid)
VALUES ($title, $state, $last, '$name', '', 0, '$source', '${keys:i*12:12}', 0, 0, 0);"
  for ((m = 0; m < messages; m++)); do
    from=$((m % 2))  # 0 the customer, 1 the administrator
    if ((from == 0)); then
      text=${questions[RANDOM % ${#questions[@]}]}
    else
      text=${answers[RANDOM % ${#answers[@]}]}
    fi
    at=$((last - (messages - m) * 300))
    esc text "$text"
    sql+="INSERT INTO topics (ticket, text, time, userid)
VALUES ((SELECT max(id) FROM tickets), $text, $at, $from);"
  done
  sql+="UPDATE tickets SET userid = (SELECT userid FROM topics WHERE ticket = (SELECT max(id) FROM tickets) ORDER BY id DESC LIMIT 1) WHERE id = (SELECT max(id) FROM tickets);"
done
sql+="COMMIT;"
printf '%s\n' "$sql" | sqlite3 -bail "$db"
echo "demo-tickets: added $count tickets to $db"
