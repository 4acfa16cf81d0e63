// A missing library or routine is a run-time error at the call, naming both;
// the rest of the script still runs. The texts are the same on every system
// (after the colon comes the system's reason).
// flags: --allow-dll
// expect: Cannot load library 'kit_no_such_library' for routine 'nothing_here'
// expect: Cannot find routine 'kit_no_such_symbol' in library 'kit_dlltest'
// expect: still running
procedure nothing_here; external 'kit_no_such_library';
function kit_no_such_symbol: Integer; external 'kit_dlltest';

begin
  try
    nothing_here;
  except
    WriteLn(Copy(ExceptionMessage, 1, Pos(':', ExceptionMessage) - 1));
  end;
  try
    kit_no_such_symbol;
  except
    WriteLn(ExceptionMessage);
  end;
  WriteLn('still running');
end.
