-- A table of 10^6 elements filled and then summed inside nested for loops,
-- each element mod 7; the table and the sum in locals.
local function bench()
  local a = {}
  for i = 0, 999 do
    for j = 0, 999 do
      a[i * 1000 + j + 1] = i * j + 1
    end
  end
  local s = 0
  for i = 0, 999 do
    for j = 0, 999 do
      s = s + a[i * 1000 + j + 1] % 7
    end
  end
  return s
end

local t0 = os.clock()
local r = bench()
print(r, os.clock() - t0)
