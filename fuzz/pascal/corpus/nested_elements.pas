// An element of an array held in an array element is assigned in place:
// a[i][j] := v, through any depth, var parameters, Inc and texts in elements.
var m, row, deep;
    g: array[0..1, 0..1];

procedure SetCell(var a; r, c, v);
begin
  a[r][c] := v;
end;

function Built;
var local;
begin
  local := [[0, 0], [0, 0]];
  local[1][1] := 'z';
  Result := local;
end;

begin
  m := [[1, 2], [3, 4]];
  m[1][0] := 30;
  WriteLn(m[1][0], ' ', m[0][0]);     // expect: 30 1
  row := m[0];
  m[0][1] := 20;
  WriteLn(row[1], ' ', m[0][1]);      // expect: 2 20
  Inc(m[1][1], 5);
  WriteLn(m[1][1]);                   // expect: 9
  SetCell(m, 0, 0, 'x');
  WriteLn(m[0][0]);                   // expect: x
  m[0] := 'abc';
  m[0][2] := 'Z';
  WriteLn(m[0]);                      // expect: aZc
  deep := [[[1, 2]]];
  deep[0][0][1] := 7;
  WriteLn(deep[0][0][1]);             // expect: 7
  g[1, 0] := [5, 6];
  g[1, 0][1] := 60;
  WriteLn(g[1, 0][0], ' ', g[1, 0][1]); // expect: 5 60
  WriteLn(Built[1][1]);               // expect: z
end.
