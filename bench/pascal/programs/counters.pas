// An integer loop of 2*10^7 turns on untyped main-block variables, as event
// scripts count: the counter and both accumulators are globals of no
// declared type, worked on with mod, and, shl and xor.
var
  i, s, t;

function Bench;
begin
  s := 0;
  t := 0;
  for i := 1 to 20000000 do
  begin
    s := s + i mod 7;
    t := t xor ((s and 255) shl 2);
  end;
  Result := s + t;
end;
