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

std::string Key(std::string_view a, const GUID& id, std::string_view b = {}) {
    return std::string(a) + com::GuidToString(id) + std::string(b);
}

// The proxy/stub class of OLE-Automation-compatible interfaces.
constexpr CLSID kPSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The proxy/stub class of dispatch-only interfaces.
constexpr CLSID kPSDispatch = {0x00020420, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#ifdef _WIN32
constexpr std::string_view kTypeLibPlatform = "win64";
#else
constexpr std::string_view kTypeLibPlatform = "linux64";
#endif

std::vector<com::RegistryValue> RegistryEntries(const std::string& path) {
    const std::string progId(kProgId);
    const std::string libId = com::GuidToString(LIBID_Velmora);
    const std::string version(kLibraryVersion);
    std::vector<com::RegistryValue> entries = {
        {Key("CLSID\\", CLSID_CommTibRv), progId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\InprocServer32"), path},
        {Key("CLSID\\", CLSID_CommTibRv, "\\InprocServer32"), "Apartment", "ThreadingModel"},
        {Key("CLSID\\", CLSID_CommTibRv, "\\ProgID"), progId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\TypeLib"), libId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\VERSION"), version},
        {progId, progId},
        {progId + "\\CLSID", com::GuidToString(CLSID_CommTibRv)},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version), std::string(ThisBuild().helpString)},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version + "\\0\\" + std::string(kTypeLibPlatform)),
         path},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version + "\\FLAGS"), "0"},
    };
    // The dual interface goes through Automation's marshaller, the event
    // dispinterface through the dispatch-only one.
    const struct {
        const IID* iid;
        std::string_view name;
        const CLSID* marshaller;
    } interfaces[] = {{&IID__CommTibRv, kInterfaceName, &kPSOAInterface},
                      {&DIID___CommTibRv, kEventInterfaceName, &kPSDispatch}};
    for (const auto& [iid, name, marshaller] : interfaces) {
        const std::string marshallerId = com::GuidToString(*marshaller);
        entries.push_back({Key("Interface\\", *iid), std::string(name)});
        entries.push_back({Key("Interface\\", *iid, "\\ProxyStubClsid"), marshallerId});
        entries.push_back({Key("Interface\\", *iid, "\\ProxyStubClsid32"), marshallerId});
        entries.push_back({Key("Interface\\", *iid, "\\TypeLib"), libId});
        entries.push_back({Key("Interface\\", *iid, "\\TypeLib"), version, "Version"});
    }
    return entries;
}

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
        return com::RegistryWrite(velmora::RegistryEntries(path));
    });
}

VELMORA_EXPORT DllUnregisterServer() {
    using velmora::Key;
    return com::NoThrow([] {
#ifdef _WIN32
        // Removes what RegisterTypeLib wrote; the trees below go in any case.
        UnRegisterTypeLib(LIBID_Velmora, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
#endif
        return com::RegistryDeleteTrees({
            Key("CLSID\\", CLSID_CommTibRv),
            std::string(velmora::kProgId),
            Key("TypeLib\\", LIBID_Velmora),
            Key("Interface\\", IID__CommTibRv),
            Key("Interface\\", DIID___CommTibRv),
        });
    });
}
