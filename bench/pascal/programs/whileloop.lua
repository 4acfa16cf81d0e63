-- A while loop of 10^7 turns on locals: the counter stepped by hand,
-- compared, divided and shifted.
local function bench()
  local n, i, s, m = 10000000, 0, 0, 0
  while i < n do
    if i % 3 == 0 then
      s = s + i // 3
    elseif s - m > i then
      m = m + (i >> 4)
    end
    i = i + 1
  end
  return s - m
end

local t0 = os.clock()
local r = bench()
print(r, os.clock() - t0)
