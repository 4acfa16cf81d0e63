// The in-process server around CommTibRv: its class factory, the module's
// lock count and the four exports. Registration writes the class registry
// entries a host needs to create the class by its program identifier; the
// names and identifiers come from the type description.
#include "CommTibRv.h"
#include "CommTibRvTypes.h"

#include "com/ComObject.h"
#include "com/ComRuntime.h"

#include <dlfcn.h>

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

// The path of this library file, as registration records it.
bool OwnPath(std::string* path) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname) return false;
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved) return false;
    *path = resolved;
    std::free(resolved);
    return true;
}

std::string Key(std::string_view a, const GUID& id, std::string_view b = {}) {
    return std::string(a) + com::GuidToString(id) + std::string(b);
}

// The proxy/stub class of OLE-Automation-compatible interfaces.
constexpr CLSID kPSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::vector<com::RegistryValue> RegistryEntries(const std::string& path) {
    const std::string progId(kProgId);
    const std::string libId = com::GuidToString(LIBID_Velmora);
    const std::string version(kLibraryVersion);
    std::vector<com::RegistryValue> entries = {
        {Key("CLSID\\", CLSID_CommTibRv), progId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\InprocServer32"), path},
        {Key("CLSID\\", CLSID_CommTibRv, "\\InprocServer32\\ThreadingModel"), "Apartment"},
        {Key("CLSID\\", CLSID_CommTibRv, "\\ProgID"), progId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\TypeLib"), libId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\VERSION"), version},
        {progId, progId},
        {progId + "\\CLSID", com::GuidToString(CLSID_CommTibRv)},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version), std::string(ThisBuild().helpString)},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version + "\\0\\linux64"), path},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version + "\\FLAGS"), "0"},
    };
    const std::pair<const IID*, std::string_view> interfaces[] = {
        {&IID__CommTibRv, kInterfaceName}, {&DIID___CommTibRv, kEventInterfaceName}};
    for (const auto& [iid, name] : interfaces) {
        entries.push_back({Key("Interface\\", *iid), std::string(name)});
        entries.push_back(
            {Key("Interface\\", *iid, "\\ProxyStubClsid32"), com::GuidToString(kPSOAInterface)});
        entries.push_back({Key("Interface\\", *iid, "\\TypeLib"), libId});
        entries.push_back({Key("Interface\\", *iid, "\\TypeLib\\Version"), version});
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

} // namespace velmora

// The exports: the only symbols this library shows (see velmora.map).
#define VELMORA_EXPORT extern "C" __attribute__((visibility("default"))) HRESULT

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
    return velmora::g_nLocks == 0 ? S_OK : S_FALSE;
}

VELMORA_EXPORT DllRegisterServer() {
    return com::NoThrow([] {
        std::string path;
        if (!velmora::OwnPath(&path)) return SELFREG_E_CLASS;
        return com::RegistryWrite(velmora::RegistryEntries(path));
    });
}

VELMORA_EXPORT DllUnregisterServer() {
    using velmora::Key;
    return com::NoThrow([] {
        return com::RegistryDeleteTrees({
            Key("CLSID\\", CLSID_CommTibRv),
            std::string(velmora::kProgId),
            Key("TypeLib\\", LIBID_Velmora),
            Key("Interface\\", IID__CommTibRv),
            Key("Interface\\", DIID___CommTibRv),
        });
    });
}
