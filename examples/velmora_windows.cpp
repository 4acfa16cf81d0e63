// A Windows host of Velmora: it creates the component the installer
// registered, connects its events, sends one message to its own subject and
// runs the thread's message loop until the message comes back (bus
// deliveries arrive as window messages). Build it with the kit's include
// folder (velmora.h and com\):
//   x86_64-w64-mingw32-g++ -std=c++20 -I "%LOCALAPPDATA%\Programs\BenchKit\include"
//       velmora_windows.cpp -o velmora_windows.exe -lole32 -loleaut32 -luuid
//   velmora_windows.exe [DAEMON]      (default: this machine's daemon at port 7500)
#include "velmora.h"

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::wstring daemon = argc > 1 ? std::wstring(argv[1], argv[1] + strlen(argv[1])) : L"";
    CoInitialize(nullptr);
    CLSID clsid;
    _CommTibRv* rv = nullptr;
    if (FAILED(CLSIDFromProgID(L"Velmora.CommTibRv", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__CommTibRv,
                                reinterpret_cast<void**>(&rv)))) {
        std::puts("Velmora.CommTibRv is not registered");
        return 1;
    }
    bool received = false;
    CommTibRvSink* sink = CommTibRvSink::Create({
        .State =
            [](LONG state, const std::string& text) {
                std::printf("State %ld %s\n", state, text.c_str());
            },
        .MessageReceive =
            [&](const std::string& text) {
                std::printf("MessageReceive %s\n", text.c_str());
                received = true;
            },
        .ErrorOccurrence = [](const std::string& line) { std::printf("Error %s\n", line.c_str()); },
    });
    sink->Connect(rv);

    // A relative IS_LOG_PATH is taken from the working folder; the default
    // D:\LOG\Tib\ fails Init on a PC without a D: drive.
    BSTR logPath = SysAllocString(L"log\\");
    rv->put_IS_LOG_PATH(logPath);
    SysFreeString(logPath);
    BSTR service = SysAllocString(L""), network = SysAllocString(L"");
    BSTR where = SysAllocString(daemon.c_str()), subject = SysAllocString(L"EXAMPLE.HOST");
    VARIANT_BOOL ok = VARIANT_FALSE;
    rv->Init(service, network, where, subject, subject, &ok);
    if (ok) {
        // The current build hands on what stands from seven characters
        // before "ADDR" up to the character before U+0005 "INFO" (the older
        // build: the whole text); docs/velmora.md, Receiving.
        BSTR text = SysAllocString(L"0123456ADDR:hello from Windows!\x05INFO");
        rv->MessageSend(text, nullptr, &ok);
        SysFreeString(text);
        // The thread's message loop, for at most 10 s.
        const DWORD start = GetTickCount();
        while (!received && GetTickCount() - start < 10000) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        rv->Terminate();
    }
    for (BSTR b : {service, network, where, subject})
        SysFreeString(b);
    sink->Disconnect();
    sink->Release();
    rv->Release();
    CoUninitialize();
    return received ? 0 : 1;
}
