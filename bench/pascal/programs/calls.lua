-- A routine with three arguments called 10^6 times from the script.
local function step(index, value, total)
  if value ~= 0 then
    return total + index % 8
  else
    return total
  end
end

local function bench()
  local t = 0
  for i = 1, 1000000 do
    t = step(i, i & 1, t)
  end
  return t
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
