// Procedures and functions: untyped and typed, var and const, defaults,
// Result and the function name, exit, recursion, nested routines, forward.
procedure Show(const s; n: Integer = 3);
begin
  WriteLn(s, ':', n);
end;

function Twice(x): Integer;
begin
  Twice := x * 2;
end;

function Fib(n: Integer): Integer;
begin
  if n < 2 then
  begin
    Result := n;
    Exit;
  end;
  Result := Fib(n - 1) + Fib(n - 2);
end;

procedure Swap(var a, b);
var t;
begin
  t := a; a := b; b := t;
end;

function Outer(n);
var total;
  procedure Add(k);
  begin
    total := total + k;
    if k > 0 then Add(k - 1);
  end;
begin
  total := 0;
  Add(n);
  Result := total;
end;

function Later: Integer; forward;

function UseLater;
begin
  Result := Later + 1;
end;

function Later: Integer;
begin
  Result := 41;
end;

function Early(x);
begin
  if x > 0 then Exit(x * 10);
  Result := -1;
end;

var x, y;
begin
  Show('a');                 // expect: a:3
  Show('b', 7);              // expect: b:7
  WriteLn(Twice('21'));      // expect: 42
  WriteLn(Fib(20));          // expect: 6765
  x := 1; y := 'two';
  Swap(x, y);
  WriteLn(x, ' ', y);        // expect: two 1
  WriteLn(Outer(4));         // expect: 10
  WriteLn(UseLater);         // expect: 42
  WriteLn(Early(3), ' ', Early(0)); // expect: 30 -1
end.
