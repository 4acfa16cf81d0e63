// Bit work over untyped variables, as event scripts take bit indexes apart:
// mod, and, shr and shl on integers, a running sum.
function Bench;
var
  i, b, s;
begin
  s := 0;
  for i := 1 to 5000000 do
  begin
    b := i mod 128;
    s := s + ((1 shl (b and 7)) or (b shr 3));
  end;
  Result := s;
end;
