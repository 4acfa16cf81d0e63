// Elements read and written through untyped indexes, as event scripts keep
// counters in a variant array declared in the main block: the index may be a
// global or a local, held in the main block or a routine, and of any kind
// that converts to an integer; errors keep their texts.
var a, b, i, k, s, r, none;
    g: array[0..1, 0..1];

// The same reads and writes with every variable a local of a routine.
function LocalSum(n);
var arr, j, t;
begin
  arr := [0];
  SetLength(arr, n);
  for j := 0 to n - 1 do
    arr[j] := j * 10;
  t := 0;
  for j := 1 to n - 1 do
    arr[j] := (arr[j - 1] + arr[j] * 3) mod 1000003;
  for j := 0 to n - 1 do
    t := t + arr[j];
  Result := t;
end;

// A global array through a local index, and a local index read after a call.
function GlobalAt(j);
begin
  a[j] := a[j] + 1;
  Result := a[j];
end;

// Moves the global index on while an element's value is computed.
function Advance(v);
begin
  i := i + 1;
  Result := v;
end;

procedure Bump(var x);
begin
  x := x + 1;
end;

function Probe(idx);
begin
  try
    Result := a[idx];
  except
    Result := ExceptionMessage;
  end;
end;

function Poke(idx, v);
begin
  try
    a[idx] := v;
    Result := 'ok';
  except
    Result := ExceptionMessage;
  end;
end;

begin
  a := [0, 0, 0, 0, 0];
  for i := 0 to 4 do
    a[i] := i * i;
  WriteLn(a[0], ' ', a[2], ' ', a[4]);          // expect: 0 4 16
  // Every kind of element comes back as it was stored.
  a[0] := 'text';
  a[1] := 2.5;
  a[2] := True;
  a[3] := Null;
  a[4] := [7, 8];
  i := 0;
  WriteLn(a[i], ' ', a[i + 1], ' ', a[i + 2]);  // expect: text 2.5 True
  i := 3;
  WriteLn(Assigned(a[i]), ' ', a[i + 1][1]);   // expect: False 8
  // Arithmetic on elements: integers, reals, texts that hold numbers.
  a[0] := 5; a[1] := 2.5; a[2] := '7';
  i := 0;
  WriteLn(a[i] * 3 + a[i + 1]);                 // expect: 17.5
  WriteLn(a[i + 2] + a[i]);                     // expect: 12
  WriteLn(a[i] + a[i + 2] * 1);                 // expect: 12
  a[i] := a[i] mod 3;
  WriteLn(a[i], ' ', a[i] and 1 = 0);           // expect: 2 True
  // Indexes of every kind that converts: a real rounds, a text converts,
  // empty is 0, a Boolean True is -1.
  a[0] := 'zero'; a[1] := 'one'; a[2] := 'two'; a[3] := 'three'; a[4] := 'four';
  k := 1.4;
  WriteLn(a[k], ' ', Probe(2.5), ' ', Probe(3.5)); // expect: one two four
  k := '3';
  WriteLn(a[k]);                                // expect: three
  k := none;
  WriteLn(a[k]);                                // expect: zero
  WriteLn(Probe(True));                         // expect: Variant or safe array index out of bounds
  WriteLn(Probe(5), ' ', Probe(-1));            // expect: Variant or safe array index out of bounds Variant or safe array index out of bounds
  WriteLn(Probe('x'));                          // expect: 'x' is not a valid integer value
  WriteLn(Probe(Null));                         // expect: Could not convert variant of type (Null) into type (Integer)
  WriteLn(Poke(5, 1), ' ', Poke(-1, 1));        // expect: Variant or safe array index out of bounds Variant or safe array index out of bounds
  WriteLn(Poke('x', 1));                        // expect: 'x' is not a valid integer value
  WriteLn(Poke(2.5, 'two again'), ' ', a[2]);   // expect: ok two again
  // Integer overflow in element arithmetic is an error, the element unchanged.
  a[0] := 9223372036854775807;
  i := 0;
  try
    a[i] := a[i] + 1;
  except
    WriteLn(ExceptionMessage, ' ', a[i]);       // expect: Integer overflow 9223372036854775807
  end;
  try
    a[i] := a[i] * 2;
  except
    WriteLn(ExceptionMessage);                  // expect: Integer overflow
  end;
  // An element of a copy: b := a copies, writes to either stay apart.
  a[1] := 1;
  b := a;
  i := 1;
  b[i] := 100;
  a[i] := a[i] + 1;
  WriteLn(a[i], ' ', b[i]);                     // expect: 2 100
  // A text indexed through an untyped index gives and takes characters.
  s := 'abc';
  i := 2;
  WriteLn(s[i], s[i + 1]);                      // expect: bc
  s[i] := 'X';
  WriteLn(s);                                   // expect: aXc
  try
    s[i + 2] := 'y';
  except
    WriteLn(ExceptionMessage);                  // expect: String index out of bounds (4)
  end;
  // A value that is no array.
  r := 5;
  try
    WriteLn(r[i]);
  except
    WriteLn(ExceptionMessage);                  // expect: Variant is not an array
  end;
  try
    r[i] := 1;
  except
    WriteLn(ExceptionMessage);                  // expect: Variant is not an array
  end;
  // Through routines: locals only, a global array with a local index, a var
  // parameter changing the index.
  WriteLn(LocalSum(5));                         // expect: 600
  a[3] := 41;
  WriteLn(GlobalAt(3), ' ', a[3]);              // expect: 42 42
  i := 3;
  Bump(i);
  a[i] := 'fourth';
  WriteLn(a[4]);                                // expect: fourth
  // The index is taken before the value is computed, as written.
  i := 0;
  a[i] := GlobalAt(1);
  WriteLn(a[0]);                                // expect: 3
  a[i] := Advance('first');
  WriteLn(i, ' ', a[0], ' ', a[1]);             // expect: 1 first 3
  // The element read keeps the value of the array it came from even when the
  // array changes afterwards.
  a[0] := 10;
  k := a[0];
  a[0] := 11;
  WriteLn(k, ' ', a[0]);                        // expect: 10 11
  // One index into an array of two dimensions.
  i := 0;
  try
    WriteLn(g[i]);
  except
    WriteLn(ExceptionMessage);                  // expect: Variant array index count mismatch
  end;
  try
    g[i] := 1;
  except
    WriteLn(ExceptionMessage);                  // expect: Variant array index count mismatch
  end;
  // Error positions name the line.
  i := 9;
  a[i] := 1;
end.
// error: [Error] (179:3): Variant or safe array index out of bounds, in routine main block
