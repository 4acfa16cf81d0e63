// The Win32 window's own boxes beside the form: the link's dialog ("Record
// and Faults", as the Qt window's TLinkDialog) and the crash box (Continue,
// Restart, Close), with the few text and font helpers they share with the
// form. Internal to window/win32: it includes <windows.h>, so FormWin32.h
// does not include it.
#pragma once

#include "FormView.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace win32form {

std::wstring Wide(std::string_view text);
std::wstring WindowText(HWND hwnd);
// Tahoma 8 pt at `dpi`, of `weight` (FW_NORMAL, FW_BOLD).
HFONT CreateTahoma(UINT dpi, int weight);

// The link's dialog, modal over `owner`, until the operator closes it;
// `*open` is the dialog while it is open, nullptr after.
void RunLinkDialog(HWND owner, form::ILinkDialogEvents& link, HWND* open);
// One of the open dialog's controls, named as the Qt dialog names them
// (edtRecordFile, btnRecord, lstFaults, ...; dlgLink the dialog itself);
// nullptr for a name it does not hold.
HWND LinkDialogControl(HWND dialog, std::string_view name);

// The crash box over `owner`: the system's task dialog where Common Controls 6
// is loaded; without it a plain error box, which can only continue.
form::TCrashChoice AskCrashChoice(HWND owner, std::string_view caption, std::string_view message,
                                  std::string_view details);

} // namespace win32form
