// Arithmetic on variant array elements through untyped main-block variables:
// each element is read, combined with its neighbour and written back, then
// the elements are counted by their low bit, as a script keeps a machine's
// part counters in an array.
var
  a, i, j, n, odd;

function Bench;
begin
  n := 100000;
  a := VarArrayCreate([0, n - 1], varVariant);
  for i := 0 to n - 1 do
    a[i] := i;
  for j := 1 to 10 do
    for i := 1 to n - 1 do
      a[i] := (a[i - 1] + a[i] * 3) mod 1000003;
  odd := 0;
  for i := 0 to n - 1 do
    if a[i] and 1 = 1 then
      odd := odd + 1;
  Result := odd;
end;
