// The Win32 window with the logic the Qt window runs on (TPinvaleWindow): a
// real board started from the window's edits by Start DIO, a host on
// 127.0.0.1 (a socket of the test's own) that gets the greeting and, after a
// double-click on an input bit, the DI report; the log's lines as the Linux
// window writes them; Stop DIO.
#include "CrashReport.h"
#include "PinvaleWindow.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// The equipment-control host: a UDP socket on 127.0.0.1 at a free port.
class THostSocket {
public:
    THostSocket() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Socket, reinterpret_cast<sockaddr*>(&at), sizeof at);
        int size = sizeof at;
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&at), &size);
        m_nPort = ntohs(at.sin_port);
        DWORD timeoutMs = 5000;
        setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
                   sizeof timeoutMs);
    }
    ~THostSocket() {
        closesocket(m_Socket);
        WSACleanup();
    }
    int Port() const { return m_nPort; }
    // The next datagram; empty when none came within 5 s.
    TBytes Next() {
        char buffer[2048];
        const int n = recv(m_Socket, buffer, sizeof buffer, 0);
        return n > 0 ? TBytes(buffer, buffer + n) : TBytes();
    }

private:
    SOCKET m_Socket = INVALID_SOCKET;
    int m_nPort = 0;
};

// The log's lines without their "HH:NN:SS.ZZZ " stamps (each checked).
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        EXPECT_TRUE(line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                    line[12] == ' ')
            << line;
        lines.push_back(line.size() >= 13 ? line.substr(13) : line);
    }
    return lines;
}

class PinvaleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::filesystem::path(temp) /
                 ("tst_pinvale_window." + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        programPath = folder / "TestPinvale.exe";
        crashReport = std::make_unique<TCrashReport>(programPath);
        crashReport->Ask = [this](const std::string& message) {
            crashes.push_back(message);
            return TCrashReport::TChoice::Continue;
        };
        window = std::make_unique<TPinvaleWindow>(programPath, *crashReport);
        window->View().Show();
    }
    void TearDown() override {
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        EXPECT_EQ(crashes, std::vector<std::string>());
    }

    HWND Handle(const char* name) { return static_cast<HWND>(window->View().ControlHandle(name)); }
    void SetEdit(const char* name, const std::string& text) {
        SetWindowTextA(Handle(name), text.c_str());
    }
    // A click as the operator's: the button's own BN_CLICKED to the window.
    void Click(const char* name) {
        SendMessageW(Handle(name), BM_CLICK, 0, 0);
        Serve();
    }
    // A double-click inside a grid's cell, as the view's own tests click.
    void DoubleClick(const char* grid, int row, int column) {
        int x = 0;
        for (int c = 0; c < column; ++c) x += form::kGridColumnWidths[c];
        const int y = row * form::kGridRowHeight;
        SendMessageW(Handle(grid), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x + 6, y + 8));
        Serve();
    }
    // Runs what the thread's queue holds (the board loop's work among it).
    void Serve() { window->Loop().PumpUntil([] { return false; }, 50); }
    std::vector<std::string> Log() { return LogLines(window->View().Text("memoLog")); }

    std::filesystem::path folder, programPath;
    std::unique_ptr<TCrashReport> crashReport;
    std::vector<std::string> crashes;
    std::unique_ptr<TPinvaleWindow> window;
    THostSocket host;
};

TEST_F(PinvaleWindow, StartFromTheEditsGreetsTheHostAndAnInputBitReachesIt) {
    SetEdit("edtServerIP", "127.0.0.1");
    SetEdit("edtServerPort", std::to_string(host.Port()));
    SetEdit("edtDevicePort", "0");
    SetEdit("edtDeviceCount", "8");
    Click("btnStartDIO");
    ASSERT_TRUE(window->Logic().DIOEngine().Started());
    EXPECT_EQ(host.Next(), TBytes({1, 0, 0, 0}));
    EXPECT_FALSE(IsWindowEnabled(Handle("chkUseScript")));

    DoubleClick("grdMemoryDI", 3, 4); // address 2, bit 3
    EXPECT_EQ(host.Next(), TBytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x08}));
    EXPECT_EQ(window->View().CellText("grdMemoryDI", 3, 4), "1");
    EXPECT_EQ(window->View().CellText("grdMemoryDI", 3, 9), "08 (8)");

    Click("btnStopDIO");
    EXPECT_FALSE(window->Logic().DIOEngine().Started());
    EXPECT_TRUE(IsWindowEnabled(Handle("chkUseScript")));
    EXPECT_EQ(Log(), std::vector<std::string>({"Start", "Send First Connection", ">> 01 00 00 00 ",
                                               "Change DI: Addr=2, bitLoc=3, Value=1", "SendDI",
                                               ">> 11 00 05 00 00 00 02 01 08 ", "Stop"}));
}

} // namespace
