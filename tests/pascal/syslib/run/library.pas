// The standard library from a script: constants, calls without parentheses,
// array constructors for Format, variant arrays, and library errors caught.
// expect: 00FF|0A|   42|3.14
// expect: 2024-03-05 Tuesday 14:07
// expect: bcd 4 [x y]
// expect: sum 30 bounds 0..4 dims 1
// expect: caught: 'zz' is not a valid integer value
// expect: 3 258 True True
// expect: shown
var
  a: Variant;
  i, s: Integer;
  d: TDateTime;
begin
  WriteLn(IntToHex(255, 4), '|', Format('%.2x|%5d|%.2f', [10, 42, 3.14159]));
  d := EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  WriteLn(FormatDateTime('yyyy-mm-dd dddd hh:nn', d));
  WriteLn(Copy('abcdef', 2, 3), ' ', Pos('lo', 'hello'), ' [', Trim('  x y  '), ']');
  a := VarArrayCreate([0, 4], varVariant);
  for i := 0 to 4 do
    a[i] := i * 3;
  s := 0;
  for i := VarArrayLowBound(a, 1) to VarArrayHighBound(a, 1) do
    s := s + a[i];
  WriteLn('sum ', s, ' bounds ', VarArrayLowBound(a, 1), '..', VarArrayHighBound(a, 1),
    ' dims ', VarArrayDimCount(a));
  try
    StrToInt('zz');
  except
    WriteLn('caught: ', ExceptionMessage);
  end;
  WriteLn(VarType(1), ' ', VarType('x'), ' ', VarIsNull(Null), ' ', Random < 1);
  ShowMessage('shown');
end.
