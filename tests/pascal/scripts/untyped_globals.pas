// Untyped main-block variables in loops, as event scripts keep their
// counters and sums: a variable holds integers until the script puts a real,
// a text or Null in it, and every operator keeps its rules and error texts
// whatever the variable held before. Each shape runs on globals in the main
// block, on globals in a routine and on a routine's locals.
var i, j, n, s, t, k, a, x, lo, hi, none;

// A routine that moves the global counter while a loop runs over it.
procedure Skip;
begin
  i := i + 3;
end;

// The result of an expression, or the message of the error it raised.
function Try1(m);
begin
  Result := m;
end;

// A sum of integers that becomes a real part-way, and a target that held a
// text or an array before it takes an integer or a Boolean.
function LocalMix(m);
var p, q, r, u;
begin
  q := 0;
  r := 'text';
  u := [1, 2];
  for p := 1 to m do
  begin
    q := q + p mod 4;
    if p = 3 then q := q + 0.5;
    r := p * 2;
    u := p < q;
  end;
  Result := q + r;
  if u then Result := Result + 1000;
end;

// The same loop on globals, from a routine.
function GlobalMix(m);
begin
  s := 0;
  t := 'text';
  k := [1, 2];
  for i := 1 to m do
  begin
    s := s + i mod 4;
    if i = 3 then s := s + 0.5;
    t := i * 2;
    k := i < s;
  end;
  Result := s + t;
  if k then Result := Result + 1000;
end;

// Loops whose counter and sums are globals, from a routine: mod, xor, and,
// shl, div and comparisons, as the benchmark programs run them.
function Bits(m);
begin
  s := 0;
  t := 0;
  for i := 1 to m do
  begin
    s := s + i mod 7;
    t := t xor ((s and 255) shl 2);
    if s div 3 > t then
      t := t + 1;
  end;
  Result := s + t;
end;

function Polls(m);
begin
  i := 0;
  s := 0;
  n := 0;
  while i < m do
  begin
    if i mod 3 = 0 then
      s := s + i div 3
    else if s - n > i then
      n := n + (i shr 1);
    i := i + 1;
  end;
  Result := s - n;
end;

begin
  // Sums that change kind part-way through a loop.
  WriteLn(LocalMix(6), ' ', GlobalMix(6));                  // expect: 1021.5 1021.5
  s := 0;
  for i := 1 to 6 do
  begin
    if i = 4 then s := s + 0.5;
    s := s + i mod 4;
  end;
  WriteLn(s, ' ', s * 2, ' ', s div 2, ' ', s mod 4, ' ', s and 7); // expect: 9.5 19 5 2 2
  s := 0;
  for i := 1 to 4 do
  begin
    s := s + i;
    if i = 2 then s := TextOf(s);
  end;
  WriteLn(s, ' ', KindOf(s));                               // expect: 10 Integer
  s := '';
  try
    for i := 1 to 3 do
      s := s + i;
  except
    WriteLn(ExceptionMessage, ' ', i, ' [', s, ']');        // expect: '' is not a valid floating point value 1 []
  end;
  s := '';
  for i := 1 to 3 do
    s := s + TextOf(i);
  WriteLn(s, ' ', KindOf(s));                               // expect: 123 UnicodeString
  s := 'x';
  try
    for i := 1 to 3 do
      s := s + i;
  except
    WriteLn(ExceptionMessage, ' ', i, ' ', s);              // expect: 'x' is not a valid floating point value 1 x
  end;
  s := 0;
  for i := 1 to 3 do
  begin
    s := s + i;
    if i = 2 then s := Null;
  end;
  WriteLn(KindOf(s));                                       // expect: Null
  s := True;
  WriteLn(s + 1, ' ', s and 6, ' ', s xor 1, ' ', s mod 4); // expect: 0 6 -2 -1
  WriteLn(Bits(1000), ' ', Polls(1000));                    // expect: 3903 1000
  // Integer overflow is an error, never a wrap-around, and the variable keeps
  // its value.
  s := 9223372036854775807;
  try s := s + 1; except WriteLn(ExceptionMessage, ' ', s); end; // expect: Integer overflow 9223372036854775807
  try Inc(s); except WriteLn(ExceptionMessage, ' ', s); end; // expect: Integer overflow 9223372036854775807
  try s := s * 2; except WriteLn(ExceptionMessage, ' ', s); end; // expect: Integer overflow 9223372036854775807
  t := -s - 1;
  WriteLn(t);                                               // expect: -9223372036854775808
  try t := t - 1; except WriteLn(ExceptionMessage, ' ', t); end; // expect: Integer overflow -9223372036854775808
  try t := -t; except WriteLn(ExceptionMessage, ' ', t); end; // expect: Integer overflow -9223372036854775808
  try x := t div -1; except WriteLn(ExceptionMessage); end; // expect: Integer overflow
  try x := t mod -1; WriteLn(x); except WriteLn(ExceptionMessage); end; // expect: 0
  k := -1;
  try x := t div k; except WriteLn(ExceptionMessage); end;  // expect: Integer overflow
  try x := t mod k; WriteLn(x); except WriteLn(ExceptionMessage); end; // expect: 0
  x := 0;
  for i := 9223372036854775805 to 9223372036854775807 do
    x := x + 1;
  WriteLn(x, ' ', i);                                       // expect: 3 9223372036854775807
  x := 0;
  for i := -9223372036854775807 - 1 + 2 downto -9223372036854775807 - 1 do
    x := x + 1;
  WriteLn(x, ' ', i);                                       // expect: 3 -9223372036854775808
  s := 0;
  try
    for i := 1 to 100 do
      s := s + 4611686018427387904;
  except
    WriteLn(ExceptionMessage, ' ', i, ' ', s);              // expect: Integer overflow 2 4611686018427387904
  end;
  // Division by zero in a loop, from a variable or a literal.
  k := 0;
  s := 0;
  try
    for i := 3 downto 0 do
      s := s + 12 div i;
  except
    WriteLn(ExceptionMessage, ' ', i, ' ', s);              // expect: Division by zero 0 22
  end;
  try x := s mod k; except WriteLn(ExceptionMessage); end;  // expect: Division by zero
  try x := s div 0; except WriteLn(ExceptionMessage); end;  // expect: Division by zero
  try x := s / k; except WriteLn(ExceptionMessage); end;    // expect: Floating point division by zero
  k := 0.0;
  try x := s mod k; except WriteLn(ExceptionMessage); end;  // expect: Division by zero
  try x := s / k; except WriteLn(ExceptionMessage); end;    // expect: Floating point division by zero
  s := -7;
  k := 2;
  WriteLn(s div k, ' ', s mod k, ' ', 7 mod -k, ' ', s div -k); // expect: -3 -1 1 3
  // Shifts take the count modulo 64; shr is logical; shl drops high bits.
  s := 1;
  k := 63;
  WriteLn(s shl k, ' ', s shl 64, ' ', s shl 65, ' ', s shl -1); // expect: -9223372036854775808 1 2 -9223372036854775808
  k := -1;
  WriteLn(k shr 60, ' ', k shr 64, ' ', k shl 63, ' ', 3 shl k); // expect: 15 -1 -9223372036854775808 -9223372036854775808
  s := 5;
  k := 62;
  WriteLn(s shl k, ' ', s shl 2.5, ' ', s shr '1');         // expect: 4611686018427387904 20 2
  try x := s shl 'a'; except WriteLn(ExceptionMessage); end; // expect: 'a' is not a valid integer value
  WriteLn(KindOf(s shl none), ' ', KindOf(none shl 1));     // expect: Integer Integer
  // Comparisons of an integer with a real, a text, a Boolean, Null and empty.
  i := 3;
  x := 3.0;
  k := '3';
  WriteLn(i = x, ' ', i < x, ' ', i <= x, ' ', i <> k, ' ', i = k, ' ', k > 2); // expect: True False True False True True
  x := 3.5;
  k := '10';
  WriteLn(i < x, ' ', x > i, ' ', i < k, ' ', k < i, ' ', k = 10.0); // expect: True True True False True
  k := 'abc';
  WriteLn(i = k, ' ', i <> k, ' ', k = 3);                  // expect: False True False
  try WriteLn(i < k); except WriteLn(ExceptionMessage); end; // expect: 'abc' is not a valid floating point value
  try WriteLn(k >= i); except WriteLn(ExceptionMessage); end; // expect: 'abc' is not a valid floating point value
  k := True;
  WriteLn(i = k, ' ', k = -1, ' ', i > k, ' ', k < 0);      // expect: True True True True
  k := Null;
  WriteLn(i = k, ' ', i <> k, ' ', i < k, ' ', k < i);      // expect: False True False True
  k := none;
  WriteLn(i = k, ' ', i > k, ' ', k = 0, ' ', k = '');      // expect: False True True True
  // A condition on a value that is no Boolean converts it.
  s := 0;
  k := 'True';
  if k then s := s + 1;
  k := 2;
  if k then s := s + 10;
  WriteLn(s);                                               // expect: 11
  k := Null;
  try if k then s := 0; except WriteLn(ExceptionMessage); end; // expect: Could not convert variant of type (Null) into type (Boolean)
  // A for loop's untyped counter assigned in the body: the loop goes on
  // from the new value, whatever its kind.
  s := '';
  for i := 1 to 10 do
  begin
    s := s + TextOf(i) + ' ';
    i := i + 2;
  end;
  WriteLn(s, '| ', i);                                      // expect: 1 4 7 10 | 12
  s := '';
  for i := 1 to 6 do
  begin
    s := s + TextOf(i) + ' ';
    if i = 2 then i := 3.5;
  end;
  WriteLn(s, '| ', i, ' ', KindOf(i));                      // expect: 1 2 4.5 5.5 6.5 | 6.5 Double
  s := '';
  for i := 1 to 6 do
  begin
    s := s + TextOf(i) + ' ';
    if i = 2 then i := '4';
  end;
  WriteLn(s, '| ', i, ' ', KindOf(i));                      // expect: 1 2 5 6 | 6 Integer
  s := '';
  for i := 5 downto 1 do
  begin
    s := s + TextOf(i) + ' ';
    if i = 4 then i := '2';
  end;
  WriteLn(s, '| ', i, ' ', KindOf(i));                      // expect: 5 4 1 | 1 Integer
  try
    for i := 1 to 6 do
      if i = 2 then i := 'two';
  except
    WriteLn(ExceptionMessage, ' ', i);                      // expect: 'two' is not a valid floating point value two
  end;
  // ... or moved by a routine the body calls.
  s := '';
  for i := 1 to 12 do
  begin
    s := s + TextOf(i) + ' ';
    Skip;
  end;
  WriteLn(s, '| ', i);                                      // expect: 1 5 9 | 12
  // Bounds of any kind that converts to an integer, evaluated once.
  lo := '2';
  hi := 4.5;
  s := '';
  for i := lo to hi do
  begin
    s := s + TextOf(i) + ' ';
    hi := 10;
  end;
  WriteLn(s, '| ', i, ' ', KindOf(i));                      // expect: 2 3 4 | 4 Integer
  hi := 5.5;
  s := '';
  for i := hi downto True do
    s := s + TextOf(i) + ' ';
  WriteLn(s, '| ', i);                                      // expect: 6 5 4 3 2 1 0 -1 | -1
  s := 0;
  for i := none to 3 do
    s := s + i;
  WriteLn(s, ' ', i);                                       // expect: 6 3
  i := 'before';
  for i := 5 to 4 do
    s := 0;
  WriteLn(i, ' ', KindOf(i));                               // expect: 5 Integer
  try for i := 1 to 'ten' do s := 0; except WriteLn(ExceptionMessage); end; // expect: 'ten' is not a valid integer value
  try for i := Null to 3 do s := 0; except WriteLn(ExceptionMessage); end; // expect: Could not convert variant of type (Null) into type (Integer)
  n := 3;
  s := 0;
  for i := 1 to n * 2 step n - 1 do
    s := s * 10 + i;
  WriteLn(s, ' ', i);                                       // expect: 135 7
  // Nested loops over global counters, with break and continue.
  s := 0;
  for i := 1 to 5 do
    for j := 1 to 5 do
    begin
      if j > i then Break;
      if (i + j) mod 2 = 1 then Continue;
      s := s + i * j;
    end;
  WriteLn(s, ' ', i, ' ', j);                               // expect: 86 5 5
  // While loops on globals, the counter stepped by hand.
  i := 0;
  s := 0;
  while i < 10 do
  begin
    i := i + 1;
    if i mod 3 = 0 then Continue;
    s := s + i;
  end;
  WriteLn(s, ' ', i);                                       // expect: 37 10
  i := 0;
  n := '3';
  while i < n do
    i := i + 1;
  WriteLn(i, ' ', KindOf(i), ' ', i = n);                   // expect: 3 Integer True
  i := 10;
  repeat
    i := i - 4;
  until i <= 0;
  WriteLn(i);                                               // expect: -2
  // Elements read through untyped indexes inside expressions.
  a := [0];
  SetLength(a, 10);
  for i := 0 to 9 do
    a[i] := i * i;
  a[3] := '9';
  a[4] := 16.5;
  s := 0;
  for i := 0 to 8 do
    s := s + a[i] mod 7 + a[(i + 1) mod 10] div 2;
  WriteLn(s);                                               // expect: 155
  j := 0;
  for i := 1 to 9 do
    if a[i] > a[j] then j := i;
  WriteLn(j, ' ', a[j]);                                    // expect: 9 81
  i := 5;
  try x := a[i + 5] + 1; except WriteLn(ExceptionMessage); end; // expect: Variant or safe array index out of bounds
  a[2] := 'two';
  i := 2;
  try x := a[i] mod 7; except WriteLn(ExceptionMessage); end; // expect: 'two' is not a valid integer value
end.
// pascal-run: no, it calls the test scripter's KindOf and TextOf (tst_pascal runs it on both systems)
