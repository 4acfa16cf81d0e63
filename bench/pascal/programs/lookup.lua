-- Table elements read through indexes inside expressions: a neighbour found
-- by a computed index, a division and a comparison of two elements, 2*10^6
-- turns, all state in locals.
local function bench()
  local n = 1000
  local a = {}
  for i = 0, n - 1 do
    a[i + 1] = (i * 7919) % n
  end
  local s, t = 0, 0
  for j = 1, 2000 do
    for i = 0, n - 1 do
      s = s + a[i + 1] * 2 - a[(i + j) % n + 1] // 3
      if a[i + 1] > a[j % n + 1] then
        t = t + 1
      end
    end
  end
  return s + t
end

local t0 = os.clock()
local r = bench()
print(r, os.clock() - t0)
