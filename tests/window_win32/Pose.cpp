// The window as the docs' picture shows it: started, eight boards, the
// script's answers in both images, the lamp green, a few log lines. It
// prints its client area's place on the screen ("client X Y W H") once it is
// drawn and runs while the file `whileFile` exists (at most a minute).
#include "StandIn.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>

namespace {

const char* const kLog[] = {
    "Start",
    "<< 30 00 01 00 05",
    ">> 31 00 02 00 00 05",
    "<< 10 00 03 00 00 08",
    ">> 11 00 0C 00 00 00 08 05 A5 00 00 80 00 00 00",
    "WriteDI_Index: Index=0, Value=1",
    "SendDI",
    ">> 11 00 05 00 00 00 01 01 05",
    "WriteDI_Index: Index=39, Value=1",
    "SendDI",
    ">> 11 00 05 00 00 04 01 80",
    "<< 12 00 02 00 00 08",
    "SendDO",
    ">> 13 00 0C 00 00 00 08 05 A5 00 00 80 00 00 00",
};

const char* g_WhileFile = nullptr;

void CALLBACK WhenDone(HWND, UINT, UINT_PTR, DWORD elapsed) {
    static const DWORD start = elapsed;
    if (!std::filesystem::exists(g_WhileFile) || elapsed - start > 60000) PostQuitMessage(0);
}

} // namespace

int Pose(const char* whileFile) {
    TStandIn logic;
    TFormWin32 view(logic);
    logic.view = &view;
    logic.di = logic.dout = {0x05, 0xA5, 0x00, 0x00, 0x80};
    logic.ShowImages();
    view.SetLamp(form::kLampConnected);
    view.SetChecked("chkUseScript", true);
    view.SetEnabled("chkUseScript", false);
    int ms = 25446; // the log's time stamps, as the logic writes them
    for (const char* line : kLog) {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "10:15:%02d.%03d ", ms / 1000, ms % 1000);
        view.AppendLog(std::string(stamp) + line);
        ms += 61;
    }
    view.Show();

    RECT client;
    GetClientRect(static_cast<HWND>(view.Handle()), &client);
    MapWindowPoints(static_cast<HWND>(view.Handle()), HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    std::printf("client %ld %ld %ld %ld\n", client.left, client.top, client.right - client.left,
                client.bottom - client.top);
    std::fflush(stdout);
    g_WhileFile = whileFile;
    SetTimer(nullptr, 0, 100, WhenDone);
    return view.RunMessageLoop();
}
