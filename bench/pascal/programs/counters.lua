-- An integer loop of 2*10^7 turns: mod, and, shl, xor on a counter and two
-- accumulators. Lua's twin of an event script's main-block variables is
-- its locals, the fastest variables it has (Lua's for counter is always a
-- local of its own).
local function bench()
  local s, t = 0, 0
  for i = 1, 20000000 do
    s = s + i % 7
    t = t ~ ((s & 255) << 2)
  end
  return s + t
end

local t0 = os.clock()
local r = bench()
print(r, os.clock() - t0)
