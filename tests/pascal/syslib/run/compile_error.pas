// A compile error exits with 1 and the "[Error] (line:col): ..." text.
// exit: 1
// stderr: [Error] (7:
begin
  WriteLn('never');
  x :=
end.
