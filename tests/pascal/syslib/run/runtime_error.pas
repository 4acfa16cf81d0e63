// A run-time error exits with 1 and names the problem.
// exit: 1
// expect: before
// stderr: 'abc' is not a valid integer value
begin
  WriteLn('before');
  WriteLn(StrToInt('abc'));
  WriteLn('after');
end.
