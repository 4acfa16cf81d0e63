-- A counted loop of 10^7 iterations over integer variables.
local function bench()
  local s = 0
  for i = 1, 10000000 do
    s = s + i % 7
  end
  return s
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
