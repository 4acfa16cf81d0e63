-- The routine of calls.lua entered 10^6 times through pcall, the protected
-- call a host program makes into a script (lua_pcall), with three arguments.
local function step(index, value, total)
  if value ~= 0 then
    return total + index % 8
  else
    return total
  end
end

local function bench()
  local t, ok = 0, true
  for i = 1, 1000000 do
    ok, t = pcall(step, i, i & 1, t)
  end
  return t
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
