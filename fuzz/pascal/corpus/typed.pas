// Typed variables, parameters and results convert what they are given;
// untyped ones keep any value.
var i: Integer;
    d: Double;
    s: string;
    b: Boolean;
    t: TDateTime;
    v;

function Half(x: Double): Double;
begin
  Result := x / 2;
end;

function Count(n: Integer): string;
begin
  Result := n + 1;
end;

function Nothing: Integer;
begin
end;

begin
  WriteLn(i, '|', d, '|', s, '|', b);   // expect: 0|0||False
  i := 2.5;  WriteLn(i);                 // expect: 2
  i := '3.5'; WriteLn(i);                // expect: 4
  d := 1;    WriteLn(d / 4);             // expect: 0.25
  s := 12.5; WriteLn(s + '!');           // expect: 12.5!
  b := 1;    WriteLn(b);                 // expect: True
  b := 'false'; WriteLn(b);              // expect: False
  t := 45000.5; WriteLn(t);              // expect: 2023-03-15 12:00:00
  WriteLn(Half('3'));                    // expect: 1.5
  WriteLn(Count('41'));                  // expect: 42
  WriteLn(Nothing);                      // expect: 0
  v := 'x'; v := 5; v := v * 2.5; WriteLn(v); // expect: 12.5
  v := True; WriteLn(v + 0);             // expect: -1
  WriteLn(1 / 3);                        // expect: 0.333333333333333
  WriteLn(7 div -2, ' ', -7 mod 3);      // expect: -3 -1
  i := $7FFFFFFFFFFFFFFF; WriteLn(i);    // expect: 9223372036854775807
end.
