// Texts are values: building one in place never changes another variable,
// array element or argument that shares it.
var s, t, u, g, a;

procedure Exclaim(x);
begin
  x := x + '!';
  WriteLn(x);
end;

procedure Ask(var x);
begin
  x := x + '?';
end;

procedure Locals;
var p, q, i;
begin
  p := 'loc';
  q := p;
  q := q + 'al';
  WriteLn(p, ' ', q);               // expect: loc local
  q := p + '-' + p + '-' + p;
  WriteLn(p, ' ', q);               // expect: loc loc-loc-loc
  p := '';
  for i := 1 to 20 do
  begin
    p := p + Chr(64 + i);
    if i = 10 then q := p;
  end;
  WriteLn(q, ' ', p);               // expect: ABCDEFGHIJ ABCDEFGHIJKLMNOPQRST
  q := q + q;
  WriteLn(q);                       // expect: ABCDEFGHIJABCDEFGHIJ
end;

begin
  Locals;
  s := 'ab';
  t := s;
  t := t + 'c';
  WriteLn(s, ' ', t);               // expect: ab abc
  u := s + 'x' + 'y';
  WriteLn(s, ' ', u);               // expect: ab abxy
  s := s + s;
  WriteLn(s);                       // expect: abab
  g := t;
  g[1] := 'X';
  WriteLn(t, ' ', g);               // expect: abc Xbc
  a := ['p', 'q'];
  u := a[0] + 'r';
  WriteLn(a[0], ' ', u);            // expect: p pr
  Exclaim(s);                       // expect: abab!
  WriteLn(s);                       // expect: abab
  t := s;
  Ask(t);
  WriteLn(s, ' ', t);               // expect: abab abab?
end.
