-- Arithmetic on table elements through the chunk's variables: each element is
-- read, combined with its neighbour and written back, then the elements are
-- counted by their low bit.
local a, n, odd

local function bench()
  n = 100000
  a = {}
  for i = 0, n - 1 do
    a[i + 1] = i
  end
  for _ = 1, 10 do
    for i = 1, n - 1 do
      a[i + 1] = (a[i] + a[i + 1] * 3) % 1000003
    end
  end
  odd = 0
  for i = 0, n - 1 do
    if a[i + 1] & 1 == 1 then
      odd = odd + 1
    end
  end
  return odd
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
