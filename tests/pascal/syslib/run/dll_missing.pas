// A missing library or routine is a run-time error at the call, naming both;
// the rest of the script still runs.
// flags: --allow-dll
// expect: Cannot load library 'libkit_no_such_library.so.1' for routine 'nothing_here'
// expect: Cannot find routine 'kit_no_such_symbol' in library 'libc.so.6'
// expect: still running
procedure nothing_here; external 'libkit_no_such_library.so.1';
function kit_no_such_symbol: Integer; external 'libc.so.6';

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
