-- An array of 10^6 elements filled, then summed.
local function bench()
  local a = {}
  for i = 0, 999999 do
    a[i + 1] = i * 3
  end
  local s = 0
  for i = 0, 999999 do
    s = s + a[i + 1]
  end
  return s
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
