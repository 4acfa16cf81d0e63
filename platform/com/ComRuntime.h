// The COM runtime services of this kit's compatible layer: creation by class
// or program identifier through the class registry, unloading of unused
// servers, and the single-threaded apartment's message queue.
//
// The functions named as in Windows behave as their Windows namesakes for the
// cases this kit uses. The others stand in for what Windows provides by other
// means: the registry file (the system registry), loading a server from a
// given file, and the apartment pump (the thread's window-message loop).
//
// In-process servers are loaded once per path and stay loaded until
// CoFreeUnusedLibraries, called in every apartment that got class objects
// from them, finds that their DllCanUnloadNow answers S_OK, as on Windows: the
// call looks only at the calling apartment's servers. Only servers registered with an absolute path
// are loaded: the registry file is outside input, and a relative path would depend on the host's
// working directory.
//
// On Windows the system's COM runtime does all of this; the layer then only
// adds, on top of it, the registry writer (the system registry under
// HKEY_CLASSES_ROOT), GUID text and the apartment queue (a message-only
// window of the thread, so work runs from the thread's message loop).
#pragma once

#include "com/ComTypes.h"

#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
extern "C" {
// Creates the calling thread's apartment; optional, every service below makes
// it on first use. Returns S_FALSE when the apartment already existed.
HRESULT CoInitialize(void* pvReserved);
// Ends the calling thread's apartment: pending work is discarded, the
// apartment's servers that can go are unloaded, and it lets go of the rest.
void CoUninitialize();

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid,
                         void** ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv);
void CoFreeUnusedLibraries();
}

namespace com {

// Loads the in-process server at `path` (absolute) and asks it for the class
// object of `rclsid`, bypassing the registry: for trying a given build.
HRESULT GetClassObjectFromModule(const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv);

// Number of servers currently loaded; lets tests see CoFreeUnusedLibraries work.
size_t LoadedModuleCount();

// Text -------------------------------------------------------------------------

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; nothing is dropped silently.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);
BSTR BstrFromUtf8(std::string_view text); // caller frees with SysFreeString
std::string Utf8FromBstr(BSTR text);
std::u16string_view ViewOfBstr(BSTR text); // empty for a null BSTR
bool GuidFromString(std::string_view text, GUID* guid);

} // namespace com
#endif // _WIN32

namespace com {

std::string GuidToString(REFGUID guid); // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

// Class registry ---------------------------------------------------------------
//
// A text file, one value a line: "key=value". Keys are backslash-separated
// paths named as in the Windows registry (CLSID\{...}\InprocServer32); they
// compare without regard to ASCII case. Lines that are not of this form are
// kept as they stand and otherwise ignored.

struct RegistryValue {
    std::string key;
    std::string value;
    // A named value of `key`; empty: the key's own (default) value. The
    // registry file keeps a named value as the key `key\name`.
    std::string name{};
};

#ifndef _WIN32
// $VELMORA_REGISTRY, else velmora/registry in $XDG_CONFIG_HOME (when
// absolute) or ~/.config.
std::string RegistryFilePath();
#endif
// Sets each value, replacing one with the same key; writes the file anew.
HRESULT RegistryWrite(const std::vector<RegistryValue>& values);
// Removes each key and every key below it.
HRESULT RegistryDeleteTrees(const std::vector<std::string>& keys);
// S_OK with the value, S_FALSE when the key is absent, or a failure.
HRESULT RegistryRead(const std::string& key, std::string* value);

// Apartment --------------------------------------------------------------------
//
// One queue of work items per thread. Any thread may post to an apartment
// through its handle; only the apartment's own thread runs the items, in the
// order posted, when it pumps.

struct Apartment;
using ApartmentWork = void (*)(void* context);

// The calling thread's apartment, with a reference for the caller.
Apartment* CurrentApartment();
void ApartmentAddRef(Apartment* apartment);
void ApartmentRelease(Apartment* apartment);
// Whether `apartment` is the calling thread's (makes none for the thread).
bool ApartmentIsCurrent(const Apartment* apartment);
// Queues `run(context)`. When the apartment ends before running it,
// `discard(context)` is called instead (may be null). Returns E_UNEXPECTED,
// and calls nothing, when the apartment has already ended.
HRESULT ApartmentPost(Apartment* apartment, ApartmentWork run, ApartmentWork discard,
                      void* context);

#ifdef _WIN32
// Apartments alive in this module: each owns a window whose procedure is
// this module's code, so the module must stay loaded while any is alive.
long ApartmentsAlive();
#endif

} // namespace com

#ifndef _WIN32
extern "C" {
// Runs the calling thread's waiting work, waiting up to timeoutMs for the
// first item when none is waiting. Returns the number of items run.
int PumpMessages(DWORD timeoutMs);
// A descriptor that polls readable while work waits for the calling thread's
// apartment, for hosts with their own event loop; they then call
// PumpMessages(0). Owned by the apartment: do not close it.
int ApartmentEventFd();
}
#endif // _WIN32
