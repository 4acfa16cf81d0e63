// The in-process server around CommTibRv: its class factory, the module's
// lock count and the four exports. Registration writes the class registry
// entries a host needs to create the class by its program identifier; the
// names and identifiers come from the type description.
//
// On Windows registration also registers the type library embedded in the
// file (RegisterTypeLib), and the library stays loaded while an apartment
// queue window of its bus deliveries exists.
#include "CommTibRv.h"
#include "CommTibRvText.h"
#include "CommTibRvTypes.h"

#include "com/ComObject.h"
#include "com/ComRuntime.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>

namespace velmora {

namespace {

std::atomic<long> g_nLocks{0};

// Factories count as locks while they live, so a host that still holds one
// never sees its code unloaded.
class CommTibRvFactory final : private ModuleReference,
                               public com::ComObject<IClassFactory, IID_IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        return CommTibRv::Create(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }
};

#ifdef _WIN32
constexpr std::string_view kTypeLibPlatform = "win64";
#else
constexpr std::string_view kTypeLibPlatform = "linux64";
#endif

} // namespace

void ModuleLock() {
    ++g_nLocks;
}
void ModuleUnlock() {
    --g_nLocks;
}

#ifdef _WIN32

bool OwnPath(std::string* path) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnPath), &module))
        return false;
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, file.data(), DWORD(file.size()));
        if (n == 0) return false;
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);
    }
    *path = Utf8FromOle(file);
    return true;
}

#else

bool OwnPath(std::string* path) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname) return false;
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved) return false;
    *path = resolved;
    std::free(resolved);
    return true;
}

#endif

} // namespace velmora

// The exports: the only symbols this library shows (velmora.map; velmora.def
// on Windows).
#ifdef _WIN32
#define VELMORA_EXPORT extern "C" HRESULT STDAPICALLTYPE
#else
#define VELMORA_EXPORT extern "C" __attribute__((visibility("default"))) HRESULT
#endif

VELMORA_EXPORT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_CommTibRv) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) velmora::CommTibRvFactory;
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

VELMORA_EXPORT DllCanUnloadNow() {
#ifdef _WIN32
    if (com::ApartmentsAlive() > 0) return S_FALSE;
#endif
    return velmora::g_nLocks == 0 ? S_OK : S_FALSE;
}

VELMORA_EXPORT DllRegisterServer() {
    return com::NoThrow([] {
        std::string path;
        if (!velmora::OwnPath(&path)) return SELFREG_E_CLASS;
#ifdef _WIN32
        ITypeLib* library = nullptr;
        if (FAILED(LoadTypeLibEx(velmora::OleFromUtf8(path).c_str(), REGKIND_REGISTER, &library)))
            return SELFREG_E_TYPELIB;
        library->Release();
#endif
        return com::RegistryWrite(
            velmora::RegistryEntries(velmora::ThisBuild(), path, velmora::kTypeLibPlatform));
    });
}

VELMORA_EXPORT DllUnregisterServer() {
    return com::NoThrow([] {
#ifdef _WIN32
        // Removes what RegisterTypeLib wrote; the trees below go in any case.
        UnRegisterTypeLib(LIBID_Velmora, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
#endif
        return com::RegistryDeleteTrees(velmora::RegistryTrees());
    });
}
