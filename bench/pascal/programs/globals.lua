-- A table filled and summed through the chunk's variables (upvalues of the
-- routine), as an event script's main-block variables; each element mod 7.
local a, s

local function bench()
  a = {}
  for i = 0, 999999 do
    a[i + 1] = i * 3
  end
  s = 0
  for i = 0, 999999 do
    s = s + a[i + 1] % 7
  end
  return s
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
