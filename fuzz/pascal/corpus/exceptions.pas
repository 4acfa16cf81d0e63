// try..except, try..finally, raise, re-raise, E.Message, exits through finally.
procedure Fails;
begin
  raise Exception.Create('inner failure');
end;

function Guarded: Integer;
begin
  Result := 1;
  try
    Result := 2;
    Exit;
  finally
    WriteLn('finally on exit');
  end;
  Result := 3;
end;

function StrToIntX(s): Integer;
var r: Integer;
begin
  r := s;
  Result := r;
end;

var i, n;
begin
  try
    Fails;
    WriteLn('not reached');
  except
    on E: Exception do WriteLn('caught: ', E.Message); // expect: caught: inner failure
  end;
  try
    n := 1 div 0;
  except
    WriteLn(ExceptionMessage);      // expect: Division by zero
  end;
  try
    try
      n := StrToIntX('abc');
    finally
      WriteLn('cleanup');           // expect: cleanup
    end;
  except
    on E: Exception do WriteLn(E.Message); // expect: 'abc' is not a valid integer value
  end;
  WriteLn(Guarded);                 // expect: finally on exit
                                    // expect: 2
  for i := 1 to 3 do
    try
      if i = 2 then break;
    finally
      WriteLn('leave ', i);         // expect: leave 1
                                    // expect: leave 2
    end;
  try
    try
      RaiseException('again');
    except
      raise;
    end;
  except
    WriteLn('outer ', ExceptionMessage); // expect: outer again
  end;
  raise Exception.Create('uncaught');
end.
// error: [Error] (66:3): uncaught, in routine main block
