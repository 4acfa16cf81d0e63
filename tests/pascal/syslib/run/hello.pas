// The main block runs; WriteLn and Write print every argument as text.
// expect: Hello, 42 True
// expect: ab
// expect: 2.5
begin
  WriteLn('Hello, ', 42, ' ', True);
  Write('a');
  WriteLn('b');
  WriteLn(5 / 2);
end.
