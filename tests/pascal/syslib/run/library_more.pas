// More of the library through the compiler: set constructors as flags, calls
// without parentheses, dates stepped and measured, FormatFloat sections.
// expect: A+b+C|a-b-c
// expect: 1,234.50|(5.0)|zero|12-34
// expect: 2024-03-06 00:30:00 1470 True
// expect: 3 e 7 True
// expect: 2 fits
// expect: 'It''s'|ABC-Ä|äé
var
  d: Variant;
  r: Integer;
begin
  WriteLn(StringReplace('A-b-C', '-', '+', [rfReplaceAll, rfIgnoreCase]), '|',
    StringReplace('a-b-c', 'X', '+', [rfReplaceAll]));
  WriteLn(FormatFloat('#,##0.00', 1234.5), '|', FormatFloat('0.0;(0.0);zero', -5), '|',
    FormatFloat('0.0;(0.0);zero', 0), '|', FormatFloat('00-00', 1234));
  d := IncMinute(EncodeDate(2024, 3, 5) + EncodeTime(0, 0, 0, 0), 1470);
  WriteLn(DateTimeToStr(d), ' ', MinutesBetween(d, EncodeDate(2024, 3, 5)), ' ', Now > d);
  r := Random(5);
  WriteLn(Length(IntToStr(123)), ' ', Succ('d'), ' ', Max(3, 7), ' ', (r >= 0) and (r < 5));
  WriteLn(Round(2.5), ' ', Copy(Format('%s', [StrToIntDef('x', 0)]) + 'fits', 2, 4));
  WriteLn(QuotedStr('It''s'), '|', UpperCase('abc') + '-' + AnsiUpperCase('ä'), '|',
    AnsiLowerCase('ÄÉ'));
end.
