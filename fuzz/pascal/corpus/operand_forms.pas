// Operators in every operand form: locals, constants, globals, the stack,
// conditions, short-circuit and/or with plain and computed right operands.
var g, h;

function Id(x); begin Result := x; end;

function Test;
var a, b, c, i: Integer; s, t;
begin
  a := 7; b := -3; g := 5; s := 'ab'; t := True;
  c := (a mod 4) + (a div b) + (a shl 2) - (b shr 1) + (a and 6) + (a or b) + (a xor 3);
  if (a < b) or (a >= 7) and (b <> 0) then c := c * 2;
  while (c > 0) and not (c = 3) do c := c - 5;
  if t and (a = 7) then s := s + s + 'c';
  if (g > a) or (Id(g) < 10) then h := g / 2;
  for i := 0 to 3 do g := g + i;
  Inc(g); Dec(h, 2);
  repeat a := a - 1 until a <= b;
  Result := IntToStr(c) + s + FloatToStr(h) + IntToStr(g) + IntToStr(a);
end;
