// Calls into the kit's own test library by its bare name (kit_dlltest.dll on
// Windows, libkit_dlltest.so elsewhere), some with arguments past the
// registers: on Windows from the fifth on, floats among them.
// flags: --allow-dll
// expect: 5997.375 7554321
// expect: four 1 True
function kit_weigh(a: Double; b: Single; c: Integer; d: Double; e: Single; f: Double): Double;
  external 'kit_dlltest';
function kit_sum7(a: Integer; b: Int64; c: Integer; d: Int64; e: Integer; f: Int64;
  g: Integer): Int64; external 'kit_dlltest';
function kit_pick(n: Integer; a, b, c, d, e: PChar): PChar; external 'kit_dlltest';
function kit_mix_floats(a: Single; b: Integer; c: Single; d: Integer; e, f: Single): Single;
  external 'kit_dlltest';
function kit_is_even(n: Integer): Boolean; external 'kit_dlltest';

begin
  WriteLn(kit_weigh(0.5, 0.25, -3, 1.5, -0.125, 1000), ' ', kit_sum7(1, 2, 3, 4, -5, 6, 7));
  WriteLn(kit_pick(4, 'one', 'two', 'three', 'four', 'five'), ' ',
    kit_mix_floats(0.5, 3, 1.5, 2, -0.25, 8), ' ', kit_is_even(10));
end.
