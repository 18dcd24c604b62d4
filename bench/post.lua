-- wrk script of the public form's submissions in bench/run.sh: every request is a new ticket on
-- "tickets/post", as JSON or, with BENCH_ATTACH bytes, as multipart with one attachment of that
-- size. Prints the summary line of bench/wrk.lua and "POSTS <stored> <refused or failed>".
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "summary.lua")
local slots = {}
function setup(thread)
  table.insert(slots, thread)
  thread:set("slot", #slots)
end

local boundary = "BeNcHbOuNdArY7e1f"

function init(args)
  stored = 0
  refused = 0
  sent = 0
  attach = tonumber(os.getenv("BENCH_ATTACH") or "0")
  wrk.method = "POST"
  if attach > 0 then
    wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
    -- Bytes that do not compress: the file is stored as it is.
    local parts = {}
    local x = slot * 7919
    for i = 1, attach do
      x = (x * 1103515245 + 12345) % 2147483648
      parts[i] = string.char(32 + x % 90)
    end
    file_bytes = table.concat(parts)
  else
    wrk.headers["Content-Type"] = "application/json"
  end
end

local function values(n)
  return string.format(
    '{"values":{"title":"Не приходит счёт %d","text":"Здравствуйте! Оплатил заказ, ' ..
    'но **счёт** не пришёл. Номер заказа %d.","username":"Клиент %d","source":"bench"}}',
    n, n, n)
end

function request()
  sent = sent + 1
  local n = slot * 1000000 + sent
  if attach == 0 then return wrk.format(nil, "/tickets/post", nil, values(n)) end
  local body = "--" .. boundary .. '\r\nContent-Disposition: form-data; name="json"\r\n\r\n' ..
    values(n) .. "\r\n--" .. boundary ..
    '\r\nContent-Disposition: form-data; name="attach"; filename="receipt.txt"\r\n' ..
    "Content-Type: text/plain\r\n\r\n" .. file_bytes .. "\r\n--" .. boundary .. "--\r\n"
  return wrk.format(nil, "/tickets/post", nil, body)
end

function response(status, headers, body)
  if status == 200 and body:find('"hash":', 1, true) then
    stored = stored + 1
  else
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  summary_line(summary, latency)
  io.write(string.format("POSTS %d %d\n", thread_sum(slots, "stored"),
    thread_sum(slots, "refused")))
end
