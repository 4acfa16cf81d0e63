// Strings: 1-based indexing, character codes, '' quotes, joining, intrinsics.
var s, t: string;
    c;
begin
  s := 'abc';
  WriteLn(s[1], s[3]);              // expect: ac
  s[2] := 'X';
  WriteLn(s);                       // expect: aXc
  WriteLn(Length(s), ' ', High(s), ' ', Low(s)); // expect: 3 3 1
  WriteLn('it''s', #33, #$21);      // expect: it's!!
  t := 'A'#66'C';
  WriteLn(t);                       // expect: ABC
  WriteLn(Ord('A'), ' ', Chr(97));  // expect: 65 a
  Delete(t, 2, 1);
  WriteLn(t);                       // expect: AC
  Insert('bb', t, 2);
  WriteLn(t);                       // expect: AbbC
  SetLength(t, 2);
  WriteLn(t);                       // expect: Ab
  c := '';
  for s := 1 to 3 do c := c + 'x';
  WriteLn(c);                       // expect: xxx
  WriteLn('10' + '5');              // expect: 105
  WriteLn('10' + 5);                // expect: 15
  WriteLn('b' > 'a', ' ', 'abc' = 'abc'); // expect: True True
  WriteLn('é€'[2], Length('é€😀')); // expect: €4
end.
