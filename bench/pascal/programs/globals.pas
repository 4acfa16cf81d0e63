// A variant array filled and summed through untyped main-block variables,
// as event scripts keep their state: the counter, the array and the sum are
// globals of no declared type, and each element is taken mod 7.
var
  a, i, s;

function Bench;
begin
  a := VarArrayCreate([0, 999999], varVariant);
  for i := 0 to 999999 do
    a[i] := i * 3;
  s := 0;
  for i := 0 to 999999 do
    s := s + a[i] mod 7;
  Result := s;
end;
