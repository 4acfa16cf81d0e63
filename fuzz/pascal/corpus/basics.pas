// Arithmetic, precedence and the integer/real split.
var a, b: Integer;
begin
  a := 7;
  b := 2;
  WriteLn(a + b * 3);         // expect: 13
  WriteLn((a + b) * 3);       // expect: 27
  WriteLn(a div b, ' ', a mod b); // expect: 3 1
  WriteLn(a / b);             // expect: 3.5
  WriteLn(-a + 1);            // expect: -6
  WriteLn(1 shl 10, ' ', -1 shr 60); // expect: 1024 15
  WriteLn($FF and $0F, ' ', 5 or 2, ' ', 5 xor 1); // expect: 15 7 4
  WriteLn(not 0);             // expect: -1
  WriteLn(10 / 4 * 2);        // expect: 5
  WriteLn(1.5e3);             // expect: 1500
end.
