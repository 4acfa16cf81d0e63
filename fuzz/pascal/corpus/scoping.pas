// Nested routines three levels deep, var parameters passed on, loops over
// outer and var variables, exits from handlers, texts in case labels.
function Level1(n): Integer;
var acc;
  procedure Level2(k);
    procedure Level3(var total);
    begin
      total := total + k;
      if k > 1 then Level2(k - 1);
    end;
  begin
    Level3(acc);
  end;
begin
  acc := 0;
  Level2(n);
  Result := acc;
end;

procedure CountTo(var c; n);
begin
  for c := 1 to n do ;
end;

function Classify(s): string;
begin
  case s of
    'red', 'green': Result := 'colour';
    'a'..'m': Result := 'early';
  else
    Result := 'other';
  end;
end;

function SafeDiv(a, b);
begin
  try
    Result := a div b;
  except
    Result := -1;
    Exit;
  end;
end;

function Inner: Integer;
var x: Integer;
  function Get: Integer;
  begin
    Get := x * 2;
  end;
begin
  x := 21;
  Result := Get;
end;

function VarIsNullX(v): Boolean;
begin
  Result := v = Null;
end;

var i, c, total: Integer;
    s: string;
begin
  WriteLn(Level1(4));                         // expect: 10
  CountTo(c, 5);
  WriteLn(c);                                 // expect: 5
  WriteLn(Classify('green'), ' ', Classify('b'), ' ', Classify('z')); // expect: colour early other
  WriteLn(SafeDiv(7, 2), ' ', SafeDiv(1, 0)); // expect: 3 -1
  WriteLn(Inner);                             // expect: 42
  total := 0;
  for i := 10 downto 1 do
    if i mod 3 = 0 then total := total + i;
  WriteLn(total);                             // expect: 18
  s := 123;
  WriteLn(s + '4');                           // expect: 1234
  i := '7';
  WriteLn(i * 2);                             // expect: 14
  if '1' = 1 then WriteLn('text equals number'); // expect: text equals number
  if 'x' <> 1 then WriteLn('not a number is unequal'); // expect: not a number is unequal
  WriteLn(Null = Null, ' ', Unassigned = 0, ' ', VarIsNullX(Null)); // expect: True True True
end.
