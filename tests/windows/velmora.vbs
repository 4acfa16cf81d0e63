' Velmora through Windows' own script host, late-bound as a VBScript host
' uses it: run by cscript under Wine.
'   cscript //nologo velmora.vbs WORKDIR BUILD registered|unregistered
'   cscript //nologo velmora.vbs WORKDIR BUILD send DAEMON SUBJECT TEXT
' WORKDIR is an empty folder for the log files; BUILD "1.0.19_UTF08" or
' "1.0.18". send: Init on the bus server DAEMON and send TEXT to SUBJECT,
' for a listener in another process. Prints one line per case, then PASSED
' when every case ran and passed; exits with the number of failures.
Option Explicit

Dim failures, caseFailures, work, build, mode, fso
failures = 0
work = WScript.Arguments(0)
build = WScript.Arguments(1)
mode = WScript.Arguments(2)
Set fso = CreateObject("Scripting.FileSystemObject")

Sub Check(cond, what)
    If Not cond Then
        WScript.Echo "FAIL " & what
        caseFailures = caseFailures + 1
    End If
End Sub

Sub CheckEq(actual, expected, what)
    Check actual = expected, what & ": got [" & actual & "], expected [" & expected & "]"
End Sub

Sub BeginCase()
    caseFailures = 0
End Sub

Sub EndCase(name)
    If caseFailures = 0 Then
        WScript.Echo "ok   " & name
    Else
        WScript.Echo "FAIL " & name
    End If
    failures = failures + caseFailures
End Sub

Function Pad2(n)
    Pad2 = Right("0" & n, 2)
End Function

' Today's log file below a root: YYYYMM\YYYYMMDD.Log.
Function TodaysLog(root)
    Dim yyyymm
    yyyymm = Year(Now) & Pad2(Month(Now))
    TodaysLog = root & yyyymm & "\" & yyyymm & Pad2(Day(Now)) & ".Log"
End Function

' The lines of a log file without their time stamps ("hh:mm:ss.zzz ").
Function LogLines(path)
    Dim stream, lines, line
    lines = ""
    If fso.FileExists(path) Then
        Set stream = fso.OpenTextFile(path, 1, False, 0)
        Do While Not stream.AtEndOfStream
            line = stream.ReadLine
            lines = lines & Mid(line, 14) & "|"
        Loop
        stream.Close
    End If
    LogLines = lines
End Function

' The last line tells that every case ran: a script host may end a script on a
' run-time error without saying so.
Sub Finish()
    If failures = 0 Then WScript.Echo "PASSED"
    WScript.Quit failures
End Sub

Function NewComponent()
    Set NewComponent = CreateObject("Velmora.CommTibRv")
End Function

If mode = "unregistered" Then
    BeginCase
    Dim gone
    On Error Resume Next
    Set gone = CreateObject("Velmora.CommTibRv")
    CheckEq Err.Number, 429, "creation after regsvr32 /u"
    Err.Clear
    Dim shell, key, value
    Set shell = CreateObject("WScript.Shell")
    For Each key In Array("HKCR\Velmora.CommTibRv\CLSID\", _
                          "HKCR\CLSID\{67893D9D-3980-4DE7-9A3C-C0AC72731D1A}\", _
                          "HKCR\TypeLib\{33B3243F-7FF4-418C-AA69-D51841C83BAD}\1.0\", _
                          "HKCR\Interface\{6C50C804-3F6D-4353-825B-D9F03846724F}\")
        value = shell.RegRead(key)
        Check Err.Number <> 0, key & " is gone"
        Err.Clear
    Next
    On Error GoTo 0
    EndCase "regsvr32 /u removed the registration; creation fails"
    Finish
End If

Dim c, root, banner, expected
banner = Replace(Space(80), " ", "=") & " Log Start"

' The lines of one Init, as the log file has them, up to "[STAT] TIB/RV Connected".
Function InitLines(daemon, localName, remoteName)
    Dim lines
    lines = "[STAT] TIB/RV Disconnected|"
    If build = "1.0.18" Then lines = lines & "[TERM]|"
    InitLines = lines & "[STAT] TIB/RV Port Open|[INIT] Transport Info|" & _
        "   ServicePort    : 7500|   Network        : |   DeamonPort     : " & daemon & "|" & _
        "   Local  Subject : " & localName & "|   Remote Subject : " & remoteName & "|" & _
        "[STAT] TIB/RV Connected|"
End Function

If mode = "send" Then
    Dim daemon, subject, text
    daemon = WScript.Arguments(3)
    subject = WScript.Arguments(4)
    text = WScript.Arguments(5)
    BeginCase
    root = work & "\vbs-cross\"
    Set c = NewComponent()
    c.IS_LOG_PATH = root
    CheckEq c.Init("7500", "", daemon, "VBS.CROSS", subject), True, "Init on " & daemon
    CheckEq c.MessageSend(text), True, "MessageSend through the server"
    c.Terminate
    expected = banner & "|" & InitLines(daemon, "VBS.CROSS", subject) & "[SEND] " & text & _
        "|[STAT] TIB/RV Disconnected|"
    If build = "1.0.18" Then expected = expected & "[TERM]|"
    CheckEq LogLines(TodaysLog(root)), expected, "log file"
    Set c = Nothing
    EndCase "Init on a bus server, MessageSend to another process, the dated log file"
    Finish
End If

BeginCase
CheckEq CreateObject("WScript.Shell").RegRead("HKCR\Velmora.CommTibRv\CLSID\"), _
    "{67893D9D-3980-4DE7-9A3C-C0AC72731D1A}", "the program identifier's class"
Set c = NewComponent()
CheckEq c.State, 0, "State"
CheckEq c.IS_LOG, True, "IS_LOG"
CheckEq c.IS_LOG_PATH, "D:\LOG\Tib\", "IS_LOG_PATH"
CheckEq c.LocalSubjectName, "", "LocalSubjectName"
CheckEq c.RemoteSubjectName, "", "RemoteSubjectName"
c.LocalSubjectName = "L.1"
c.RemoteSubjectName = 42
c.IS_LOG = False
c.IS_LOG_PATH = "C:\elsewhere\"
c.State = 2
CheckEq c.LocalSubjectName, "L.1", "LocalSubjectName written"
CheckEq c.RemoteSubjectName, "42", "RemoteSubjectName written as a number"
CheckEq c.IS_LOG, False, "IS_LOG written"
CheckEq c.IS_LOG_PATH, "C:\elsewhere\", "IS_LOG_PATH written"
CheckEq c.State, 2, "State written"
Set c = Nothing
EndCase "defaults, and every property reads back what was written"

BeginCase
root = work & "\vbs-logs\"
Set c = NewComponent()
c.IS_LOG_PATH = root
' Not connected: the first check fails; the writer has not started, so no file.
CheckEq c.MessageSend("early"), False, "MessageSend before Init"
c.Terminate
CheckEq c.State, 3, "State after Terminate before Init"
Check Not fso.FolderExists(root), "no log folder before Init"
CheckEq c.Init("7500", "", "inproc:vbs", "VBS.A", "VBS.B"), True, "Init"
CheckEq c.State, 2, "State after Init"
CheckEq c.LocalSubjectName, "VBS.A", "LocalSubjectName after Init"
CheckEq c.RemoteSubjectName, "VBS.B", "RemoteSubjectName after Init"
CheckEq c.MessageSend(""), False, "MessageSend of an empty text"
CheckEq c.MessageSend("hello"), True, "MessageSend"
CheckEq c.MessageSend("there", "VBS.C"), True, "MessageSend to a subject of its own"
expected = banner & "|" & InitLines("inproc:vbs", "VBS.A", "VBS.B") & "[SEND] hello|[SEND] there|"
CheckEq LogLines(TodaysLog(root)), expected, "log file"
c.Terminate
CheckEq c.State, 3, "State after Terminate"
CheckEq c.MessageSend("late"), False, "MessageSend after Terminate"
Set c = Nothing
EndCase "Terminate, Init on the in-process bus, MessageSend, the dated log file"

BeginCase
' IS_LOG off: Init works, no file is written.
root = work & "\vbs-nolog\"
Set c = NewComponent()
c.IS_LOG = False
c.IS_LOG_PATH = root
CheckEq c.Init("7500", "", "inproc:vbs", "VBS.D", "VBS.D"), True, "Init without log"
CheckEq c.MessageSend("quiet"), True, "MessageSend without log"
Check Not fso.FolderExists(root), "no log folder with IS_LOG off"
Set c = Nothing
EndCase "IS_LOG off writes no file"

BeginCase
' A root whose folder cannot be made fails Init before anything else.
fso.CreateTextFile(work & "\vbs-blocker", True).Close
Set c = NewComponent()
c.IS_LOG_PATH = work & "\vbs-blocker\sub\"
CheckEq c.Init("7500", "", "inproc:vbs", "VBS.E", "VBS.E"), False, "Init on a root that cannot be made"
CheckEq c.State, 0, "State unchanged"
CheckEq c.MessageSend("no"), False, "MessageSend after the failed Init"
Set c = Nothing
EndCase "a log root that cannot be made fails Init"

Finish
