-- String building: small texts joined from numbers, appended to a buffer that
-- is emptied whenever it passes 1000 characters.
local function bench()
  local n = 0
  local buf = ''
  for i = 1, 500000 do
    local s = 'k' .. tostring(i) .. '=' .. tostring(i * 2) .. ';'
    buf = buf .. s
    if #buf > 1000 then
      n = n + #buf
      buf = ''
    end
  end
  return n + #buf
end

local t = os.clock()
local r = bench()
print(r, os.clock() - t)
