// A routine with three untyped arguments called 10^6 times, the way event
// routines are written. Bench calls it from the script; the benchmark also
// calls Step from the host (ExecuteSubroutine) 10^6 times.
function Step(Index, Value, Total);
begin
  if Value <> 0 then
    Result := Total + Index mod 8
  else
    Result := Total;
end;

function Bench;
var
  i, t;
begin
  t := 0;
  for i := 1 to 1000000 do
    t := Step(i, i and 1, t);
  Result := t;
end;
