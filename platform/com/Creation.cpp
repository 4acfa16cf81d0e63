// Creation of in-process servers: program identifier -> class identifier ->
// registered library -> DllGetClassObject -> IClassFactory::CreateInstance.
// A library is loaded once per path and kept until CoFreeUnusedLibraries
// finds it idle, so objects never outlive their code.
#include "com/ComRuntime.h"

#include <dlfcn.h>

#include <mutex>

namespace com {

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct Module {
    std::string path;
    void* handle;
    GetClassObjectFn getClassObject;
    CanUnloadNowFn canUnloadNow; // null: the library is never unloaded
};

// Recursive: a server's DllGetClassObject may itself create objects.
std::recursive_mutex g_modulesLock;
std::vector<Module> g_modules;

HRESULT FindOrLoad(const std::string& path, GetClassObjectFn* getClassObject) {
    if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
    for (const Module& m : g_modules) {
        if (m.path == path) {
            *getClassObject = m.getClassObject;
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
    g_modules.push_back({path, handle, get, canUnload});
    *getClassObject = get;
    return S_OK;
}

} // namespace

HRESULT GetClassObjectFromModule(const std::string& path, REFCLSID rclsid, REFIID riid,
                                 void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::lock_guard lock(g_modulesLock);
    GetClassObjectFn getClassObject = nullptr;
    if (HRESULT hr = FindOrLoad(path, &getClassObject); FAILED(hr)) return hr;
    return getClassObject(rclsid, riid, ppv);
}

size_t LoadedModuleCount() {
    std::lock_guard lock(g_modulesLock);
    return g_modules.size();
}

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
    std::lock_guard lock(com::g_modulesLock);
    std::erase_if(com::g_modules, [](const com::Module& m) {
        if (!m.canUnloadNow || m.canUnloadNow() != S_OK) return false;
        dlclose(m.handle);
        return true;
    });
}

} // extern "C"
