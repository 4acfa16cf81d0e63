// Creation of in-process servers: program identifier -> class identifier ->
// registered library -> DllGetClassObject -> IClassFactory::CreateInstance.
//
// A library is loaded once per path, for the apartments that get class
// objects from it, and kept until CoFreeUnusedLibraries, called in each of
// them, finds it idle: as on Windows, the call looks only at the libraries of
// the calling apartment, and a library goes only when its DllCanUnloadNow
// answers S_OK and no other apartment still uses it. Apartment-threaded
// servers go at once, without the delay free-threaded ones get on Windows.
//
// Unloading must never pull code from under a running call. A library's
// objects hold it (DllCanUnloadNow says S_FALSE) while they live and while
// their own code calls out; the runtime's own calls into a library (its
// DllGetClassObject and DllCanUnloadNow, which may call back into the
// runtime) are counted, and a library with such a call on the stack stays.
#include "ModuleTable.h"

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace com {

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct Module {
    std::string path;
    void* handle;
    GetClassObjectFn getClassObject;
    CanUnloadNowFn canUnloadNow;   // null: the library is never unloaded
    std::vector<Apartment*> users; // apartments that got class objects from it
    int callsInProgress = 0;       // the runtime's own calls into it, on any stack
};

// Recursive: a server's DllGetClassObject may itself create objects.
std::recursive_mutex g_modulesLock;
std::vector<std::shared_ptr<Module>> g_modules;

// Counts one of the runtime's own calls into a module for its duration.
class ModuleCall {
public:
    explicit ModuleCall(Module& m) : m_module(m) { ++m_module.callsInProgress; }
    ~ModuleCall() { --m_module.callsInProgress; }
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

private:
    Module& m_module;
};

// The calling thread's apartment, without keeping a reference: it lives as
// long as the thread, and tells ApartmentEnding before it goes.
Apartment* ThisApartment() {
    Apartment* apartment = CurrentApartment();
    ApartmentRelease(apartment);
    return apartment;
}

HRESULT FindOrLoad(const std::string& path, std::shared_ptr<Module>* found) {
    if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
    for (const auto& m : g_modules) {
        if (m->path == path) {
            *found = m;
            return S_OK;
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    if (!get) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto module = std::make_shared<Module>(Module{path, handle, get, canUnload, {}, 0});
    g_modules.push_back(module);
    *found = std::move(module);
    return S_OK;
}

// Drops `apartment`'s use of every library it used; with `freeUnused`, those
// that answer S_OK go, when no other apartment uses them and nothing of the
// runtime is calling into them.
void FreeLibrariesOf(Apartment* apartment, bool freeUnused) {
    std::lock_guard lock(g_modulesLock);
    // A copy: DllCanUnloadNow may call back into the runtime and load or free.
    const std::vector<std::shared_ptr<Module>> modules = g_modules;
    for (const auto& m : modules) {
        const auto user = std::find(m->users.begin(), m->users.end(), apartment);
        if (user == m->users.end()) continue;
        if (freeUnused) {
            if (!m->canUnloadNow || m->callsInProgress > 0) continue;
            HRESULT hr;
            {
                ModuleCall call(*m);
                hr = m->canUnloadNow();
            }
            if (hr != S_OK) continue;
        }
        std::erase(m->users, apartment);
        if (!freeUnused || !m->users.empty() || m->callsInProgress > 0) continue;
        if (std::erase(g_modules, m) > 0) dlclose(m->handle);
    }
}

} // namespace

HRESULT GetClassObjectFromModule(const std::string& path, REFCLSID rclsid, REFIID riid,
                                 void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Apartment* apartment = ThisApartment();
    std::lock_guard lock(g_modulesLock);
    std::shared_ptr<Module> module;
    if (HRESULT hr = FindOrLoad(path, &module); FAILED(hr)) return hr;
    if (std::find(module->users.begin(), module->users.end(), apartment) == module->users.end())
        module->users.push_back(apartment);
    ModuleCall call(*module);
    return module->getClassObject(rclsid, riid, ppv);
}

size_t LoadedModuleCount() {
    std::lock_guard lock(g_modulesLock);
    return g_modules.size();
}

namespace detail {

void ApartmentEnding(Apartment* apartment, bool freeUnused) {
    if (freeUnused) FreeLibrariesOf(apartment, true);
    FreeLibrariesOf(apartment, false);
}

} // namespace detail

} // namespace com

extern "C" {

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    const std::string progId = com::Utf8FromUtf16(lpszProgID);
    // A program identifier is one key name; a backslash would reach elsewhere.
    if (progId.empty() || progId.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    std::string text;
    HRESULT hr = com::RegistryRead(progId + "\\CLSID", &text);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE || !com::GuidFromString(text, lpclsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path;
    HRESULT hr =
        com::RegistryRead("CLSID\\" + com::GuidToString(rclsid) + "\\InprocServer32", &path);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return REGDB_E_CLASSNOTREG;
    return com::GetClassObjectFromModule(path, rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    com::FreeLibrariesOf(com::ThisApartment(), true);
}

} // extern "C"
