-- wrk script for bench/service_load.sh: PATCH /api/v1/tasks/{id} over the seeded tasks.
local ids = {}
local counter = 0
local token = os.getenv("QS_TOKEN")

function init(args)
  for line in io.lines(os.getenv("QS_IDS")) do
    if #line > 0 then ids[#ids + 1] = line end
  end
  counter = math.random(1, #ids)
end

function request()
  counter = counter + 1
  local id = ids[(counter % #ids) + 1]
  local body = '{"progress":' .. (counter % 101) .. ',"title":"压测任务 ' .. counter .. '"}'
  return wrk.format("PATCH", "/api/v1/tasks/" .. id, {
    ["Content-Type"] = "application/json",
    ["Authorization"] = "Bearer " .. token,
  }, body)
end
