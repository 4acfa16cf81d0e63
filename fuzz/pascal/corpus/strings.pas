// String building: small texts joined from numbers, appended to a buffer that
// is emptied whenever it passes 1000 characters.
function Bench: Integer;
var
  i, n: Integer;
  s, buf: string;
begin
  n := 0;
  buf := '';
  for i := 1 to 500000 do
  begin
    s := 'k' + IntToStr(i) + '=' + IntToStr(i * 2) + ';';
    buf := buf + s;
    if Length(buf) > 1000 then
    begin
      n := n + Length(buf);
      buf := '';
    end;
  end;
  Result := n + Length(buf);
end;
