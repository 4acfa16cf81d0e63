// Variant array elements read through untyped main-block indexes inside
// expressions: a neighbour found by a computed index, a division and a
// comparison of two elements, 2*10^6 turns, as a script looks up a table.
var
  a, i, j, n, s, t;

function Bench;
begin
  n := 1000;
  a := VarArrayCreate([0, n - 1], varVariant);
  for i := 0 to n - 1 do
    a[i] := (i * 7919) mod n;
  s := 0;
  t := 0;
  for j := 1 to 2000 do
    for i := 0 to n - 1 do
    begin
      s := s + a[i] * 2 - a[(i + j) mod n] div 3;
      if a[i] > a[j mod n] then
        t := t + 1;
    end;
  Result := s + t;
end;
