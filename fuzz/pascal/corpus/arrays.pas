// Array constructors, static arrays, more dimensions, value semantics.
var a, b, m: array[0..2] of Integer;
    grid: array[1..2, 1..3];
    i, j, sum;
    dyn: array of Integer;
begin
  a := [10, 20, 30];
  b := a;
  b[0] := 99;
  WriteLn(a[0], ' ', b[0]);          // expect: 10 99
  WriteLn(Length(a), ' ', Low(a), ' ', High(a)); // expect: 3 0 2
  for i := 1 to 2 do
    for j := 1 to 3 do
      grid[i, j] := i * 10 + j;
  WriteLn(grid[2, 3], ' ', grid[1, 1]); // expect: 23 11
  sum := 0;
  for i := 0 to High(a) do sum := sum + a[i];
  WriteLn(sum);                      // expect: 60
  WriteLn(3 in [1, 2, 3], ' ', 'z' in ['a'..'y']); // expect: True False
  WriteLn(5 in a);                   // expect: False
  SetLength(a, 5);
  WriteLn(Length(a), ' ', a[1]);     // expect: 5 20
  WriteLn(Length(dyn));              // expect: 0
  SetLength(dyn, 3);
  dyn[2] := 'z';
  WriteLn(Length(dyn), ' ', High(dyn), ' ', dyn[2]); // expect: 3 2 z
  m := [[1, 2], [3, 4]];
  WriteLn(m[1][0]);                  // expect: 3
end.
