-- A wrk script that counts only what succeeded: answers are tallied by
-- status, and after wrk's own summary it prints "2xx answers: N" and
-- "2xx/sec: R" (R over the run's whole duration). When any answer was not
-- 2xx, or a socket error or timeout occurred, it prints the counts by status
-- and errors to stderr and wrk exits 1, so no refused request is ever taken
-- for work done.
--
-- QV_WRK_BODY, when set, names a file sent as every request's POST body.
local body_file = os.getenv("QV_WRK_BODY")
if body_file and body_file ~= "" then
  local f = assert(io.open(body_file, "rb"))
  wrk.method = "POST"
  wrk.body = f:read("*a")
  f:close()
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

-- Per thread; read by done() through thread:get.
statuses = {}

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local by_status, ok, other = {}, 0, 0
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("statuses")) do
      by_status[status] = (by_status[status] or 0) + n
      if status >= 200 and status < 300 then
        ok = ok + n
      else
        other = other + n
      end
    end
  end
  local e = summary.errors
  local socket_errors = e.connect + e.read + e.write + e.timeout
  io.write(string.format("2xx answers: %d\n", ok))
  io.write(string.format("2xx/sec: %.2f\n", ok / (summary.duration / 1e6)))
  io.stdout:flush()
  if other > 0 or socket_errors > 0 or ok == 0 then
    local statuses_seen = {}
    for status in pairs(by_status) do table.insert(statuses_seen, status) end
    table.sort(statuses_seen)
    io.stderr:write("wrk: not every request succeeded:\n")
    for _, status in ipairs(statuses_seen) do
      io.stderr:write(string.format("  status %d: %d\n", status, by_status[status]))
    end
    io.stderr:write(string.format("  socket errors: connect %d, read %d, write %d, timeout %d\n",
                                  e.connect, e.read, e.write, e.timeout))
    os.exit(1)
  end
end
