// if/case/loops with break, continue and step.
function IntToText(n): string;
begin
  Result := n;
end;

var i, s, t;
begin
  s := 0;
  for i := 1 to 10 do s := s + i;
  WriteLn(s);                     // expect: 55
  s := '';
  for i := 5 downto 1 do s := s + IntToText(i);
  WriteLn(s);                     // expect: 54321
  s := 0;
  for i := 0 to 10 step 3 do s := s + i;
  WriteLn(s);                     // expect: 18
  i := 0;
  while i < 100 do
  begin
    i := i + 1;
    if i mod 2 = 0 then continue;
    if i > 7 then break;
  end;
  WriteLn(i);                     // expect: 9
  i := 0;
  repeat
    Inc(i, 2);
  until i >= 5;
  WriteLn(i);                     // expect: 6
  for t := 1 to 0 do WriteLn('never');
  for i := 1 to 12 do
    case i of
      1, 2: WriteLn('low ', i);   // expect: low 1
                                  // expect: low 2
      3..5: ;
      6: WriteLn('six');          // expect: six
      7, 9..11: begin if i = 10 then WriteLn('ten') end; // expect: ten
    else
      if i > 11 then WriteLn('else ', i); // expect: else 12
    end;
  if (1 < 2) and not (3 < 2) then WriteLn('yes') else WriteLn('no'); // expect: yes
  s := '';
  for t in [3, 1, 2] do s := s + IntToText(t);
  for t in 'ab' do
  begin
    if t = 'b' then continue;
    s := s + t;
  end;
  for t in [] do s := s + 'never';
  WriteLn(s);                     // expect: 312a
end.
