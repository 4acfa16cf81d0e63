// Library routines with var parameters write the script's own variables:
// globals, typed locals, a var parameter passed on; and VarArrayRedim.
// expect: 2024-3-5 14:07:09.45
// expect: True 31 False 31 12
// expect: True 2024-03-05 14:07:00 False
// expect: 4 3 0 -1
var y, m, d;
    stamp;

procedure Pass(var v);
begin
  TryStrToInt('12', v);
end;

procedure Times;
var h, n, s, z: Integer;
begin
  DecodeTime(stamp, h, n, s, z);
  WriteLn(y, '-', m, '-', d, ' ', h, ':', Format('%.2d', [n]), ':', Format('%.2d', [s]), '.', z);
end;

var a, ok, n, when;
begin
  stamp := EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  DecodeDate(stamp, y, m, d);
  Times;
  ok := TryStrToInt('$1F', n);
  Write(ok, ' ', n, ' ');
  ok := TryStrToInt('x', n);
  Pass(d);
  WriteLn(ok, ' ', n, ' ', d);
  ok := TryStrToDateTime('2024-03-05 14:07', when);
  WriteLn(ok, ' ', DateTimeToStr(when), ' ', TryStrToDate('2024-02-30', when));
  a := VarArrayOf(1, 2, 3);
  VarArrayRedim(a, 4);
  Write(VarArrayHighBound(a, 1), ' ', a[2], ' ');
  VarArrayRedim(a, -1);
  WriteLn(Length(a), ' ', VarArrayHighBound(a, 1));
end.
