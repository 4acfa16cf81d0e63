// Shared-library calls into libc and libm, with AllowDLLCalls switched on.
// windows: no, it names libc.so.6 and libm.so.6 (dll_kit.pas calls the kit's own library on both)
// flags: --allow-dll
// expect: 5 7 1024 True
// expect: 3
function strlen(s: PChar): Int64; cdecl; external 'libc.so.6';
function abs(n: Integer): Integer; cdecl; external 'libc.so.6';
function Pow(x, y: Double): Double; cdecl; external 'libm.so.6' name 'pow';
function getpid: Integer; external 'getpid@libc.so.6 cdecl';
function labs(n: Int64): Int64; external 'libc.so.6';

begin
  WriteLn(strlen('hello'), ' ', abs(-7), ' ', Pow(2, 10), ' ', getpid > 0);
  WriteLn(labs(-3));
end.
