// Without --allow-dll an external declaration is refused.
// exit: 1
// stderr: [Error] (4:1): External routine 'abs' is not allowed
function abs(n: Integer): Integer; cdecl; external 'libc.so.6';

begin
  WriteLn(abs(-7));
end.
