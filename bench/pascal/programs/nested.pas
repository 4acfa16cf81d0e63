// A variant array of 10^6 elements filled and then summed inside nested for
// loops whose counters and accumulator are untyped main-block variables, each
// element taken mod 7, as a script walks a grid of readings.
var
  a, i, j, s;

function Bench;
begin
  a := VarArrayCreate([0, 999999], varVariant);
  for i := 0 to 999 do
    for j := 0 to 999 do
      a[i * 1000 + j] := i * j + 1;
  s := 0;
  for i := 0 to 999 do
    for j := 0 to 999 do
      s := s + a[i * 1000 + j] mod 7;
  Result := s;
end;
