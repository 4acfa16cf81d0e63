// The single-threaded apartment: a per-thread queue of work items with an
// eventfd that is readable while items wait. Other threads only post; the
// owning thread runs items when it pumps, so a component's code always runs
// on the thread that created it and needs no lock of its own.
#include "ModuleTable.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace com {

struct Apartment {
    struct Item {
        ApartmentWork run;
        ApartmentWork discard;
        void* context;
    };

    std::atomic<int> refs{1};
    std::mutex lock;
    std::deque<Item> items;
    bool ended = false;
    int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    ~Apartment() {
        if (eventFd >= 0) close(eventFd);
    }

    // Under `lock`: the counter mirrors "items waiting".
    void Signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(eventFd, &one, sizeof one);
    }
    void Unsignal() {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = read(eventFd, &count, sizeof count);
    }
};

namespace {

// The thread's own reference; dropped when the thread ends or uninitialises.
struct ThreadApartment {
    Apartment* apartment = nullptr;
    ~ThreadApartment() { End(false); }

    Apartment* Get() {
        if (!apartment) apartment = new Apartment;
        return apartment;
    }

    // Discards the waiting work, then lets go of the servers the apartment
    // used; with `freeUnused` (CoUninitialize) those that can go are
    // unloaded, after the discarded work has released what it held.
    void End(bool freeUnused) {
        if (!apartment) return;
        std::deque<Apartment::Item> left;
        {
            std::lock_guard lock(apartment->lock);
            apartment->ended = true;
            left.swap(apartment->items);
            apartment->Unsignal();
        }
        for (const auto& item : left)
            if (item.discard) item.discard(item.context);
        detail::ApartmentEnding(apartment, freeUnused);
        ApartmentRelease(apartment);
        apartment = nullptr;
    }
};

thread_local ThreadApartment t_apartment;

} // namespace

Apartment* CurrentApartment() {
    Apartment* apartment = t_apartment.Get();
    ApartmentAddRef(apartment);
    return apartment;
}

bool ApartmentIsCurrent(const Apartment* apartment) {
    return apartment && t_apartment.apartment == apartment;
}

void ApartmentAddRef(Apartment* apartment) {
    apartment->refs.fetch_add(1);
}

void ApartmentRelease(Apartment* apartment) {
    if (apartment && apartment->refs.fetch_sub(1) == 1) delete apartment;
}

HRESULT ApartmentPost(Apartment* apartment, ApartmentWork run, ApartmentWork discard,
                      void* context) {
    if (!apartment || !run) return E_INVALIDARG;
    std::lock_guard lock(apartment->lock);
    if (apartment->ended) return E_UNEXPECTED;
    apartment->items.push_back({run, discard, context});
    apartment->Signal();
    return S_OK;
}

} // namespace com

extern "C" {

HRESULT CoInitialize(void*) {
    const bool existed = com::t_apartment.apartment != nullptr;
    com::t_apartment.Get();
    return existed ? S_FALSE : S_OK;
}

void CoUninitialize() {
    com::t_apartment.End(true);
}

int PumpMessages(DWORD timeoutMs) {
    com::Apartment* apartment = com::t_apartment.Get();
    size_t waiting;
    {
        std::lock_guard lock(apartment->lock);
        waiting = apartment->items.size();
    }
    if (waiting == 0 && timeoutMs > 0) {
        pollfd pfd{apartment->eventFd, POLLIN, 0};
        const int timeout = timeoutMs > 0x7FFFFFFF ? -1 : int(timeoutMs);
        if (poll(&pfd, 1, timeout) <= 0) return 0;
        std::lock_guard lock(apartment->lock);
        waiting = apartment->items.size();
    }
    // Only what was waiting now: an item that posts again runs at the next pump.
    int ran = 0;
    for (; waiting > 0; --waiting) {
        com::Apartment::Item item;
        {
            std::lock_guard lock(apartment->lock);
            if (apartment->items.empty()) break;
            item = apartment->items.front();
            apartment->items.pop_front();
            if (apartment->items.empty()) apartment->Unsignal();
        }
        item.run(item.context);
        ++ran;
        // A work item may have ended the apartment (CoUninitialize).
        if (com::t_apartment.apartment != apartment) break;
    }
    return ran;
}

int ApartmentEventFd() {
    return com::t_apartment.Get()->eventFd;
}

} // extern "C"
