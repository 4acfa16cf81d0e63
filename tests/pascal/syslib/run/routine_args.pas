// A named routine gets the command-line arguments as texts; its result is printed.
// run: Add 2 40
// expect: 42
function Add(a, b): Variant;
begin
  Result := StrToInt(a) + StrToInt(b);
end;

begin
  WriteLn('the main block does not run');
end.
