// An array result is printed element by element.
// run: Pair
// expect: [1, two, 3.5]
function Pair: Variant;
begin
  Result := VarArrayOf(1, 'two', 3.5);
end;
