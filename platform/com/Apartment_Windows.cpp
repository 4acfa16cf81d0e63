// The apartment queue on Windows: one message-only window per thread that
// asked for its apartment. Posting queues the work and posts one message to
// that window; the thread's message loop (every single-threaded apartment
// host has one) hands the message to the window, whose procedure runs the
// waiting work in the order posted. Modal loops (message boxes, menus) run
// it too, as they dispatch the thread's window messages. The thread's input,
// painting and timers are not starved by work that keeps coming: see
// WindowProc.
//
// The window lives as long as the apartment object: the last release destroys
// it on its own thread (from another thread, by a message asking the window
// to go). ApartmentsAlive lets the module that holds this code refuse to be
// unloaded while any window could still call its procedure.
#include "com/ComRuntime.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace com {

namespace {

constexpr UINT kRunWork = WM_APP + 1;
constexpr UINT kClose = WM_APP + 2;
constexpr DWORD kYieldMs = 10;
// kRunWork's wParam: posted while the apartment ran its work (a batch that
// goes on), or not.
constexpr WPARAM kFresh = 0, kGoingOn = 1;
constexpr wchar_t kClassName[] = L"KitApartmentQueue";

struct Work {
    ApartmentWork run;
    ApartmentWork discard;
    void* context;
};

std::mutex g_classLock;
long g_nAlive = 0; // under g_classLock

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace

struct Apartment {
    DWORD thread = GetCurrentThreadId();
    HWND window = nullptr;
    std::mutex lock;
    long refs = 1;        // under lock
    bool closing = false; // under lock: the last reference went
    bool signalled = false;
    int running = 0;                // under lock: RunWaitingWork calls under way
    HANDLE yieldTimer = nullptr;    // this thread's: the pause of YieldThenRun
    std::deque<Work> work;

    void RunWaitingWork() {
        size_t waiting;
        {
            std::lock_guard guard(lock);
            signalled = false;
            waiting = work.size();
            ++running;
        }
        struct Ran {
            Apartment& a;
            ~Ran() {
                std::lock_guard guard(a.lock);
                --a.running;
            }
        } ran{*this};
        // One item at a time: a handler that pumps the loop goes on with the
        // next items in order. Only what was waiting now: an item posted while
        // these run (a delivery that posts its next batch) waits for its own
        // message, behind the timers and input already queued.
        for (; waiting > 0; --waiting) {
            Work item;
            {
                std::lock_guard guard(lock);
                if (work.empty()) return;
                item = work.front();
                work.pop_front();
            }
            item.run(item.context);
        }
    }

    // Posted messages come before input, painting and timers: work that keeps
    // posting itself (a flood of deliveries, a batch at a time) would starve
    // them. Such work, finding any of them waiting, pauses for kYieldMs (a
    // pool thread posts its message again then) and stays signalled meanwhile.
    // Not a timer message: those come only when no painting waits, and a host
    // that keeps repainting would never see its deliveries again.
    void YieldThenRun() {
        if (yieldTimer) DeleteTimerQueueTimer(nullptr, yieldTimer, nullptr); // fired
        yieldTimer = nullptr;
        if (!CreateTimerQueueTimer(&yieldTimer, nullptr, &PostAgain, window, kYieldMs, 0,
                                   WT_EXECUTEONLYONCE | WT_EXECUTEINTIMERTHREAD)) {
            yieldTimer = nullptr;
            RunNow();
        }
    }

    void RunNow() {
        // Held for the run: the work may release the apartment's last reference.
        ApartmentAddRef(this);
        RunWaitingWork();
        ApartmentRelease(this);
    }

    static VOID CALLBACK PostAgain(PVOID window, BOOLEAN) {
        PostMessageW(static_cast<HWND>(window), kRunWork, kFresh, 0);
    }

    // On the apartment's thread, once no reference is left.
    void Destroy() {
        if (yieldTimer) DeleteTimerQueueTimer(nullptr, yieldTimer, INVALID_HANDLE_VALUE);
        std::deque<Work> dropped;
        {
            std::lock_guard guard(lock);
            dropped.swap(work);
        }
        for (const Work& item : dropped)
            if (item.discard) item.discard(item.context);
        DestroyWindow(window);
        std::lock_guard guard(g_classLock);
        if (--g_nAlive == 0) UnregisterClassW(kClassName, ThisModule());
        delete this;
    }
};

namespace {

thread_local Apartment* t_apartment = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* apartment = reinterpret_cast<Apartment*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (apartment && message == kRunWork) {
        if (wParam == kGoingOn && HIWORD(GetQueueStatus(QS_TIMER | QS_PAINT | QS_INPUT)) != 0)
            apartment->YieldThenRun();
        else
            apartment->RunNow();
        return 0;
    }
    if (apartment && message == kClose) {
        if (t_apartment == apartment) t_apartment = nullptr;
        apartment->Destroy();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

Apartment* NewApartment() {
    std::lock_guard guard(g_classLock);
    if (g_nAlive == 0) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &WindowProc;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = kClassName;
        if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
    }
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), nullptr);
    if (!window) {
        if (g_nAlive == 0) UnregisterClassW(kClassName, ThisModule());
        return nullptr;
    }
    auto* apartment = new Apartment;
    apartment->window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(apartment));
    ++g_nAlive;
    return apartment;
}

} // namespace

Apartment* CurrentApartment() {
    if (Apartment* current = t_apartment) {
        std::lock_guard guard(current->lock);
        if (!current->closing) {
            ++current->refs;
            return current;
        }
    }
    t_apartment = NewApartment();
    return t_apartment;
}

bool ApartmentIsCurrent(const Apartment* apartment) {
    return apartment && apartment->thread == GetCurrentThreadId();
}

void ApartmentAddRef(Apartment* apartment) {
    if (!apartment) return;
    std::lock_guard guard(apartment->lock);
    ++apartment->refs;
}

void ApartmentRelease(Apartment* apartment) {
    if (!apartment) return;
    {
        std::lock_guard guard(apartment->lock);
        if (--apartment->refs > 0) return;
        apartment->closing = true;
    }
    if (apartment->thread == GetCurrentThreadId()) {
        if (t_apartment == apartment) t_apartment = nullptr;
        apartment->Destroy();
    } else {
        PostMessageW(apartment->window, kClose, 0, 0);
    }
}

HRESULT ApartmentPost(Apartment* apartment, ApartmentWork run, ApartmentWork discard,
                      void* context) {
    if (!apartment) return E_UNEXPECTED;
    std::lock_guard guard(apartment->lock);
    if (apartment->closing) return E_UNEXPECTED;
    if (!apartment->signalled) {
        if (!PostMessageW(apartment->window, kRunWork,
                          apartment->running > 0 ? kGoingOn : kFresh, 0))
            return E_UNEXPECTED;
        apartment->signalled = true;
    }
    apartment->work.push_back({run, discard, context});
    return S_OK;
}

long ApartmentsAlive() {
    std::lock_guard guard(g_classLock);
    return g_nAlive;
}

} // namespace com
