-- wrk script for bench/run.sh: optional POST (BENCH_METHOD, BENCH_BODY), a session cookie
-- (BENCH_COOKIE), ticket numbers that change from request to request (BENCH_ID_MAX: each "%d"
-- of the body becomes the next of 1..BENCH_ID_MAX, the threads starting apart) and one summary
-- line
-- "WRK <requests> <req/s> <p50 us> <p90 us> <p99 us> <non-2xx/3xx> <socket errors>".
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "summary.lua")
local method = os.getenv("BENCH_METHOD")
if method and method ~= "" then
  wrk.method = method
  wrk.body = os.getenv("BENCH_BODY") or ""
  wrk.headers["Content-Type"] = "application/json"
end
local cookie = os.getenv("BENCH_COOKIE")
if cookie and cookie ~= "" then wrk.headers["Cookie"] = cookie end

local id_max = tonumber(os.getenv("BENCH_ID_MAX") or "")
if id_max and id_max > 0 then
  local body_format = wrk.body
  local slot = 0
  function setup(thread)
    slot = slot + 1
    thread:set("next_id", (slot * 7919) % id_max)
  end
  function request()
    next_id = next_id % id_max + 1
    return wrk.format(nil, nil, nil, (body_format:gsub("%%d", tostring(next_id))))
  end
end

function done(summary, latency, requests) summary_line(summary, latency) end
