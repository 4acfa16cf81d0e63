-- Bit work over untyped variables, as event scripts take bit indexes apart:
-- mod, and, shr and shl on integers, a running sum.
local function bench()
  local s = 0
  for i = 1, 5000000 do
    local b = i % 128
    s = s + ((1 << (b & 7)) | (b >> 3))
  end
  return s
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
