-- wrk script of the "tickets/answer" load in bench/run.sh: every wrk thread (one connection each)
-- answers its own BENCH_SPAN tickets in turn, starting at BENCH_FIRST, and sends as "count" the
-- number of messages the previous reply showed for that ticket (BENCH_COUNT before the first
-- reply), as the operators' client does, so that every answer passes the history check. Prints
-- the summary line of bench/wrk.lua and "ANSWERS <stored> <refused or failed>".
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "summary.lua")
local slots = {}
function setup(thread)
  table.insert(slots, thread)
  thread:set("slot", #slots)
end

function init(args)
  first = tonumber(os.getenv("BENCH_FIRST"))
  span = tonumber(os.getenv("BENCH_SPAN"))
  start_count = tonumber(os.getenv("BENCH_COUNT"))
  counts = {}
  turn = 0
  current = 0
  stored = 0
  refused = 0
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["Cookie"] = os.getenv("BENCH_COOKIE")
end

function request()
  turn = turn % span + 1
  current = first + (slot - 1) * span + turn - 1
  return wrk.format(nil, "/tickets/answer", nil, string.format(
    '{"id":"%d","value":"Здравствуйте! Проверили, **всё работает**. Попробуйте ещё раз.",' ..
    '"count":%d}', current, counts[current] or start_count))
end

function response(status, headers, body)
  local _, shown = body:gsub('"isanswer":', "")
  if shown > 0 then counts[current] = shown end
  -- A refusal ("islockticket", "updticket") comes as "message", a failure as "error".
  if status == 200 and not body:find('"message":', 1, true) and
      not body:find('"error":', 1, true) then
    stored = stored + 1
  else
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  summary_line(summary, latency)
  io.write(string.format("ANSWERS %d %d\n", thread_sum(slots, "stored"),
    thread_sum(slots, "refused")))
end
