// A procedure prints only what it writes.
// run: Greet world
// expect: hi world
procedure Greet(who: string);
begin
  WriteLn('hi ' + who);
end;
