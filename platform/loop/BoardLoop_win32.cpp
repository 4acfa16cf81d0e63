// Win32 underneath: one message-only window per loop, three messages (the
// queue's wake-up, the timers' wake-up, a socket's readiness), one
// thread-pool timer. The messages carry no work: that stays in the shared
// queue, under its lock.
#include "BoardLoop_win32.h"

#include "TimerList.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace loop {

namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr UINT kTimers = WM_APP + 2;
constexpr UINT kSocket = WM_APP + 3;
constexpr wchar_t kClassName[] = L"KitBoardLoop";
constexpr int64_t kNotArmed = std::numeric_limits<int64_t>::max();

std::mutex g_ClassLock;
long g_nWindows = 0; // under g_ClassLock: windows of the class that exist

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The timers' clock, in microseconds: milliseconds alone would let a timer
// started late in one millisecond fire early.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::runtime_error SystemError(const char* what, DWORD code) {
    return std::runtime_error(std::string(what) + " failed: " + std::to_string(code));
}

} // namespace

class TWin32BoardLoop::TImpl {
public:
    explicit TImpl(TWin32BoardLoop& loop) : m_Loop(loop) {
        {
            std::lock_guard guard(g_ClassLock);
            if (g_nWindows == 0) {
                WNDCLASSW windowClass{};
                windowClass.lpfnWndProc = &WindowProc;
                windowClass.hInstance = ThisModule();
                windowClass.lpszClassName = kClassName;
                if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                    throw SystemError("RegisterClass", GetLastError());
            }
            m_Window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       ThisModule(), nullptr);
            if (!m_Window) {
                const DWORD error = GetLastError();
                if (g_nWindows == 0) UnregisterClassW(kClassName, ThisModule());
                throw SystemError("CreateWindowEx", error);
            }
            ++g_nWindows;
        }
        m_Timer = CreateThreadpoolTimer(&OnTimerDue, m_Window, nullptr);
        if (!m_Timer) {
            const DWORD error = GetLastError();
            DestroyWindowNow();
            throw SystemError("CreateThreadpoolTimer", error);
        }
        SetWindowLongPtrW(m_Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~TImpl() {
        SetThreadpoolTimer(m_Timer, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(m_Timer, TRUE);
        CloseThreadpoolTimer(m_Timer);
        for (const auto& [id, watch] : m_Watches)
            WSAAsyncSelect(watch.socket, m_Window, 0, 0);
        DestroyWindowNow(); // messages still on their way go with it
    }

    bool Wake() const { return PostMessageW(m_Window, kWake, 0, 0) != 0; }

    uint64_t AddTimer(int ms, TWork work, bool repeat) {
        const uint64_t id = m_Loop.NextId();
        ms = std::max(ms, 0);
        m_Timers.Add(id, NowUs() + int64_t(ms) * 1000, repeat ? int64_t(std::max(ms, 1)) * 1000 : 0,
                     std::move(work));
        Arm();
        return id;
    }

    uint64_t AddWatch(TSocket socket, TWork work) {
        const auto s = static_cast<SOCKET>(socket);
        if (const auto old = m_BySocket.find(s); old != m_BySocket.end()) End(old->second);
        if (WSAAsyncSelect(s, m_Window, kSocket, FD_READ) != 0)
            throw SystemError("WSAAsyncSelect", static_cast<DWORD>(WSAGetLastError()));
        const uint64_t id = m_Loop.NextId();
        m_Watches[id] = {s, std::make_shared<TWork>(std::move(work))};
        m_BySocket[s] = id;
        return id;
    }

    // One select() without waiting over the watched sockets whose work is
    // not running (at most FD_SETSIZE of them).
    bool WatchedReadable() const {
        fd_set readable;
        FD_ZERO(&readable);
        for (const auto& [id, watch] : m_Watches)
            if (!watch.running && readable.fd_count < FD_SETSIZE) FD_SET(watch.socket, &readable);
        if (readable.fd_count == 0) return false;
        timeval now{0, 0};
        return select(0, &readable, nullptr, nullptr, &now) > 0;
    }

    void End(uint64_t id) {
        if (const auto w = m_Watches.find(id); w != m_Watches.end()) {
            WSAAsyncSelect(w->second.socket, m_Window, 0, 0);
            m_BySocket.erase(w->second.socket);
            m_Watches.erase(w);
            return;
        }
        m_Timers.Remove(id);
        Arm();
    }

private:
    struct TWatchEntry {
        SOCKET socket;
        std::shared_ptr<TWork> work;
        bool running = false;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* impl = reinterpret_cast<TImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (impl) {
            switch (message) {
            case kWake:
                impl->m_Loop.ServePosted(nullptr, true);
                return 0;
            case kTimers:
                impl->RunTimers();
                return 0;
            case kSocket:
                impl->OnSocket(static_cast<SOCKET>(wParam));
                impl->m_Loop.AfterWork();
                return 0;
            default:
                break;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // On a thread of the pool.
    static VOID CALLBACK OnTimerDue(PTP_CALLBACK_INSTANCE, PVOID window, PTP_TIMER) {
        PostMessageW(static_cast<HWND>(window), kTimers, 0, 0);
    }

    // Sets the pool's timer for the earliest timer, unless it is set for it
    // already. A message of a timer set earlier finds nothing due: harmless.
    void Arm() {
        if (m_Timers.Empty()) {
            if (m_nArmedFor != kNotArmed) SetThreadpoolTimer(m_Timer, nullptr, 0, 0);
            m_nArmedFor = kNotArmed;
            return;
        }
        const int64_t due = m_Timers.NextDue();
        if (due == m_nArmedFor) return;
        m_nArmedFor = due;
        // Relative, in 100 ns units: a negative file time.
        ULARGE_INTEGER relative;
        relative.QuadPart = static_cast<ULONGLONG>(-std::max<int64_t>(0, due - NowUs()) * 10);
        FILETIME when;
        when.dwLowDateTime = relative.LowPart;
        when.dwHighDateTime = relative.HighPart;
        SetThreadpoolTimer(m_Timer, &when, 0, 0);
    }

    void RunTimers() {
        m_nArmedFor = kNotArmed; // it fired (or a later setting will again)
        const int64_t now = NowUs();
        while (m_Timers.RunNext(now)) {}
        Arm();
    }

    void OnSocket(SOCKET socket) {
        const auto s = m_BySocket.find(socket);
        if (s == m_BySocket.end()) return; // stopped; the message was on its way
        const uint64_t id = s->second;
        TWatchEntry& watch = m_Watches.at(id);
        if (watch.running) return; // a nested loop: the run under way reads on
        WSAAsyncSelect(socket, m_Window, 0, 0); // no message while it reads
        watch.running = true;
        const std::shared_ptr<TWork> work = watch.work;
        (*work)();
        const auto after = m_Watches.find(id);
        if (after == m_Watches.end()) return; // ended by its own work
        after->second.running = false;
        WSAAsyncSelect(socket, m_Window, kSocket, FD_READ); // posts at once while data waits
    }

    void DestroyWindowNow() {
        SetWindowLongPtrW(m_Window, GWLP_USERDATA, 0);
        DestroyWindow(m_Window);
        std::lock_guard guard(g_ClassLock);
        if (--g_nWindows == 0) UnregisterClassW(kClassName, ThisModule());
    }

    TWin32BoardLoop& m_Loop;
    HWND m_Window = nullptr;
    PTP_TIMER m_Timer = nullptr;
    int64_t m_nArmedFor = kNotArmed; // the due time the pool's timer is set for
    TTimerList m_Timers;
    std::unordered_map<uint64_t, TWatchEntry> m_Watches;
    std::unordered_map<SOCKET, uint64_t> m_BySocket;
};

TWin32BoardLoop::TWin32BoardLoop() : m(std::make_unique<TImpl>(*this)) {}
TWin32BoardLoop::~TWin32BoardLoop() = default;

TTimer TWin32BoardLoop::StartTimer(int ms, TWork work, bool repeat) {
    return MakeTimer(m->AddTimer(ms, std::move(work), repeat));
}

TWatch TWin32BoardLoop::WatchReadable(TSocket socket, TWork work) {
    return MakeWatch(m->AddWatch(socket, std::move(work)));
}

bool TWin32BoardLoop::Wake() {
    return m->Wake();
}

bool TWin32BoardLoop::WatchedReadable() {
    return m->WatchedReadable();
}

void TWin32BoardLoop::End(uint64_t id) {
    if (m) m->End(id);
}

bool TWin32BoardLoop::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (done()) return true;
        }
        if (done()) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // In slices: `done` may turn true on another thread, with no message.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<int64_t>(left.count(), 10)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

} // namespace loop
