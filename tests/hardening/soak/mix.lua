-- wrk script for the soak run: every route, static files with and without
-- ranges, near misses, and file pages whose back-end answers are faulty.
-- SOAK_IDS names the good file identifiers (comma-separated).
local ids = {}
for id in string.gmatch(os.getenv("SOAK_IDS") or "", "[^,]+") do ids[#ids + 1] = id end

local fixed = {
  {"GET", "/"}, {"GET", "/t"}, {"GET", "/history"}, {"GET", "/api"},
  {"GET", "/favicon.ico"}, {"GET", "/u/demo"}, {"GET", "/u/demo/preview"},
  {"GET", "/res/style/site.css"}, {"GET", "/res/script/viewer.js"},
  {"GET", "/res/img/touch-icon.png"}, {"GET", "/res/img/"},
  {"GET", "/res/misc/pdf-viewer/package-lock.json", {Range = "bytes=0-1023"}},
  {"GET", "/res/misc/pdf-viewer/package-lock.json", {Range = "bytes=-500"}},
  {"GET", "/res/style/site.css", {Range = "bytes=100-199,300-"}},
  {"GET", "/res/style/site.css", {Range = "bytes=999999999-"}},
  {"GET", "/res/style/site.css", {["If-Modified-Since"] = "Fri, 01 Jan 2100 00:00:00 GMT"}},
  {"GET", "/API"}, {"GET", "/api/"}, {"GET", "/history/?a=1"}, {"POST", "/api"},
  {"OPTIONS", "/history"}, {"GET", "/nothing/here"},
}
-- Faulty back-end answers (see fault_backend.h); each is bounded in time.
-- SOAK_FAULTS replaces the list (comma-separated).
local faults = {"refuse-1", "cut-1", "garbage-1", "loop-1", "html-1", "endless-1", "bomb-1", "slow-1"}
if os.getenv("SOAK_FAULTS") then
  faults = {}
  for f in string.gmatch(os.getenv("SOAK_FAULTS"), "[^,]+") do faults[#faults + 1] = f end
end


local threads = {}
function setup(thread)
  thread:set("id", #threads + 1)
  threads[#threads + 1] = thread
end

local n = 0
local every = tonumber(os.getenv("SOAK_FAULT_EVERY") or "50")
unexpected = 0  -- globals, so that done() can read them from each thread
statuses = {}
local requests, fault_requests = {}, {}
function init(args)
  math.randomseed(id * 7919)
  -- Built here, once wrk has set the Host header.
  for _, r in ipairs(fixed) do requests[#requests + 1] = wrk.format(r[1], r[2], r[3]) end
  for _, i in ipairs(ids) do
    for _ = 1, 3 do
      requests[#requests + 1] = wrk.format("GET", "/u/" .. i)
      requests[#requests + 1] = wrk.format("GET", "/u/" .. i .. "/preview")
    end
  end
  for _, f in ipairs(faults) do fault_requests[#fault_requests + 1] = wrk.format("GET", "/u/" .. f) end
end

function request()
  n = n + 1
  -- One request in SOAK_FAULT_EVERY (50; 0 for none) asks for a file whose
  -- back-end answer is faulty.
  if every > 0 and n % every == 0 then return fault_requests[math.random(#fault_requests)] end
  return requests[math.random(#requests)]
end

local expected = {[200] = true, [206] = true, [301] = true, [304] = true, [405] = true, [416] = true}
function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
  if not expected[status] then unexpected = unexpected + 1 end
end

function done(summary, latency, requests)
  local total, bad, by = 0, 0, {}
  for _, t in ipairs(threads) do
    bad = bad + t:get("unexpected")
    for s, c in pairs(t:get("statuses")) do by[s] = (by[s] or 0) + c; total = total + c end
  end
  local parts = {}
  for s, c in pairs(by) do parts[#parts + 1] = s .. "=" .. c end
  table.sort(parts)
  io.write(string.format("SOAK statuses %s\n", table.concat(parts, " ")))
  io.write(string.format("SOAK unexpected %d\n", bad))
  local e = summary.errors
  io.write(string.format("SOAK errors connect=%d read=%d write=%d timeout=%d status=%d\n",
                         e.connect, e.read, e.write, e.timeout, e.status))
  io.write(string.format("SOAK requests %d p99_ms %.1f\n", summary.requests, latency:percentile(99) / 1000))
end
