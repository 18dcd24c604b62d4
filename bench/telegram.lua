-- wrk script of the Telegram load in bench/telegram.sh: every wrk thread (one connection each)
-- is one customer writing to the customer bot's webhook from its own chat (BENCH_CHAT_BASE plus
-- the thread's number), with the webhook's secret header (BENCH_SECRET) and a new update id on
-- every message, as Telegram delivers them. Prints the summary line "WRK <requests> <req/s>
-- <p50 us> <p90 us> <p99 us> <non-2xx> <socket errors>".
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "summary.lua")
local slots = {}
function setup(thread)
  table.insert(slots, thread)
  thread:set("slot", #slots)
end

function init(args)
  chat = tonumber(os.getenv("BENCH_CHAT_BASE")) + slot
  sent = 0
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["X-Telegram-Bot-Api-Secret-Token"] = os.getenv("BENCH_SECRET")
end

function request()
  sent = sent + 1
  local id = slot * 1000000000 + sent
  return wrk.format(nil, nil, nil, string.format(
    '{"update_id":%d,"message":{"message_id":%d,"date":1765000000,' ..
    '"chat":{"id":%d,"type":"private"},"from":{"id":%d,"is_bot":false,' ..
    '"first_name":"Ольга","last_name":"Ким"},"text":"Сообщение %d: заказ так и не ' ..
    'пришёл, помогите, пожалуйста."}}', id, sent, chat, chat, sent))
end

function done(summary, latency, requests) summary_line(summary, latency) end
