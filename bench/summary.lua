-- What every wrk script of bench/ prints when its run is done, loaded by each of them with
-- dofile: the summary line "WRK <requests> <req/s> <p50 us> <p90 us> <p99 us> <non-2xx/3xx>
-- <socket errors>", and the sum of a counter the threads kept.
function summary_line(summary, latency)
  local e = summary.errors
  io.write(string.format("WRK %d %.0f %d %d %d %d %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(50),
    latency:percentile(90), latency:percentile(99), e.status,
    e.connect + e.read + e.write + e.timeout))
end

function thread_sum(threads, name)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get(name) end
  return total
end
