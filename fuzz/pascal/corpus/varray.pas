// A variant array of 10^6 elements filled, then summed.
function Bench: Integer;
var
  a: Variant;
  i, s: Integer;
begin
  a := VarArrayCreate([0, 999999], varVariant);
  for i := 0 to 999999 do
    a[i] := i * 3;
  s := 0;
  for i := 0 to 999999 do
    s := s + a[i];
  Result := s;
end;
