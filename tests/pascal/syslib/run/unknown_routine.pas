// Running a routine the script lacks is an error.
// run: NoSuchRoutine
// exit: 1
// stderr: NoSuchRoutine
procedure Other;
begin
end;
