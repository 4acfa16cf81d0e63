// A while loop of 10^7 turns on untyped main-block variables: the counter is
// stepped by hand, compared, divided and shifted, as a script polls and
// tallies.
var
  i, n, s, m;

function Bench;
begin
  n := 10000000;
  i := 0;
  s := 0;
  m := 0;
  while i < n do
  begin
    if i mod 3 = 0 then
      s := s + i div 3
    else if s - m > i then
      m := m + (i shr 4);
    i := i + 1;
  end;
  Result := s - m;
end;
