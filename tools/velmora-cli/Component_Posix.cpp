// The commands that load the component, on the kit's COM layer (Linux):
// making it by its program identifier or from a build's library file,
// registering a library, reading its version and a property.
#include "Cli.h"
#include "CommTibRvTypes.h"
#include "velmora.h"

#include "com/ComRuntime.h"
#include "com/VersionResource.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Works out which library file a command is about, then creates its component, reads its version
// or calls its registration entry. Path lookup goes through TargetLibrary, which picks between the
// --build file and the registered one; RunGet gets its object from CreateComponent, while
// RunVersion needs only the file. The path helpers report their own failure through Fail and
// return an empty string, so a caller that gets one just stops without a second message.
std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}

// The library of `build`: beside this program, else in the installed kit's
// component folder (VELMORA_CLI_COMPONENT_DIR, relative to this program's),
// else in the build tree.
std::string BuildLibrary(const velmora::BuildDesc& build) {
    std::error_code ec;
    // The error_code overloads are used here and below so that a failed file system call does not
    // throw.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto folder = self.parent_path();
    const std::string file = std::string(build.fileName) + ".so";
    const std::filesystem::path candidates[] = {
        folder / file,
#ifdef VELMORA_CLI_COMPONENT_DIR
        folder / VELMORA_CLI_COMPONENT_DIR / file,
#endif
        folder / "../../messaging" / file,
    };
    // The first file that exists wins, so a copy beside the program hides the others.
    // weakly_canonical then folds away the ".." steps of the path.
    for (const auto& candidate : candidates) {
        if (std::filesystem::exists(candidate, ec))
            return std::filesystem::weakly_canonical(candidate, ec).string();
    }
    return {};
}

// The registered library of the class, or "" with a message on stderr.
std::string RegisteredLibrary() {
    std::string path;
    const HRESULT hr = com::RegistryRead(
        "CLSID\\" + com::GuidToString(CLSID_CommTibRv) + "\\InprocServer32", &path);
    // Compared with S_OK rather than tested with SUCCEEDED, so another success code, such as
    // S_FALSE, also counts as not registered.
    if (hr != S_OK) {
        Fail(std::string(velmora::kProgId) + " is not registered (class registry: " +
             com::RegistryFilePath() + "); run: velmora-cli register LIB");
        return {};
    }
    return path;
}

// The library this run is about: the --build file or the registered one.
std::string TargetLibrary(const Options& options) {
    if (!options.build) return RegisteredLibrary();
    std::string path = BuildLibrary(*options.build);
    if (path.empty())
        Fail("no library file " + std::string(options.build->fileName) +
             ".so beside this program, in the installed kit or in the build tree");
    return path;
}

} // namespace

HRESULT CreateComponent(const Options& options, IDispatch** component) {
    if (!options.build) {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(u"Velmora.CommTibRv", &clsid);
        if (FAILED(hr)) {
            // Called only for its message; the path is dropped and the caller gets the error of
            // the program identifier lookup.
            RegisteredLibrary(); // says what is missing
            return hr;
        }
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(component));
        if (FAILED(hr)) Fail("cannot create " + std::string(velmora::kProgId) + ": " + Hex(hr));
        return hr;
    }
    const std::string path = TargetLibrary(options);
    if (path.empty()) return CO_E_DLLNOTFOUND;
    IClassFactory* factory = nullptr;
    // Takes the class object straight from the file, so this route does not depend on which
    // library is registered.
    HRESULT hr = com::GetClassObjectFromModule(path, CLSID_CommTibRv, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(component));
        // The factory is needed for one instance only, and is released whether or not that
        // succeeded. The new object has a reference of its own, which passes to the caller.
        factory->Release();
    }
    // hr holds the error of whichever step failed, the class object or the instance.
    if (FAILED(hr)) Fail("cannot create the component from " + path + ": " + Hex(hr));
    return hr;
}

namespace {

// Finds the build whose fileVersion equals the file's FileVersion text exactly. Null means either
// that the resource could not be read or that no known build has that version; RegisteredBuild
// gives one message for both.
const velmora::BuildDesc* BuildOfLibrary(const std::string& path) {
    com::VersionValues values;
    if (!com::ReadVersionResource(path, &values)) return nullptr;
    const std::string version = com::VersionValue(values, "FileVersion");
    for (const velmora::BuildDesc& b : velmora::Builds())
        if (b.fileVersion == version) return &b;
    return nullptr;
}

// Types without a case of their own are shown by number, so an empty VARIANT prints as "(type 0)".
std::string Printed(const VARIANT& value) {
    switch (value.vt) {
    case VT_BSTR:
        return com::Utf8FromBstr(value.bstrVal);
    case VT_BOOL:
        return value.boolVal ? "True" : "False";
    case VT_I4:
        return std::to_string(value.lVal);
    default:
        return "(type " + std::to_string(value.vt) + ")";
    }
}

} // namespace

int RunSelfRegistration(const std::string& library, bool install) {
    // Gives an absolute path, allocated with malloc and therefore freed below. dlopen needs it: a
    // name without a slash would be searched for in the library path, not in the current folder.
    char* resolved = realpath(library.c_str(), nullptr);
    if (!resolved) return Fail("no such library: " + library);
    const std::string path = resolved;
    std::free(resolved);
    // RTLD_NOW resolves undefined functions at load, so a missing one is reported here and not in
    // the middle of the registration.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Fail("cannot load " + path + ": " + dlerror());
    const char* entry = install ? "DllRegisterServer" : "DllUnregisterServer";
    auto call = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
    // E_FAIL only fills hr when the entry is absent; that case is told apart below by testing call
    // first, which gives it its own message.
    const HRESULT hr = call ? call() : E_FAIL;
    dlclose(handle);
    if (!call) return Fail(path + " has no " + entry);
    if (FAILED(hr)) return Fail(std::string(entry) + " failed: " + Hex(hr));
    std::printf("%s %s (class registry: %s)\n", install ? "registered" : "unregistered",
                path.c_str(), com::RegistryFilePath().c_str());
    return 0;
}

const velmora::BuildDesc* RegisteredBuild() {
    const std::string path = RegisteredLibrary();
    if (path.empty()) return nullptr;
    const velmora::BuildDesc* build = BuildOfLibrary(path);
    if (!build) Fail("cannot read the version of " + path);
    return build;
}

int RunVersion(const Options& options) {
    const std::string path = TargetLibrary(options);
    if (path.empty()) return 1;
    com::VersionValues values;
    if (!com::ReadVersionResource(path, &values)) return Fail("cannot read the version of " + path);
    for (const auto& [key, value] : values)
        std::printf("%s=%s\n", key.c_str(), value.c_str());
    return 0;
}

int RunGet(const Options& options, const std::string& name) {
    IDispatch* component = nullptr;
    if (FAILED(CreateComponent(options, &component))) return 1;
    // GetIDsOfNames takes pointers to writable characters, so the name needs a buffer of its own
    // that lives through the call.
    std::u16string wide = com::Utf16FromUtf8(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = component->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    VARIANT value;
    // Makes the value VT_EMPTY, so it has a defined type even if Invoke leaves it untouched.
    VariantInit(&value);
    if (SUCCEEDED(hr)) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        hr = component->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                               nullptr);
    }
    // Released before the results are checked, so the returns below need no cleanup of the
    // component.
    component->Release();
    // The second code is the one for a name that exists but cannot be read as a property, such as
    // a method.
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
        return Fail("no property named " + name);
    if (FAILED(hr)) return Fail("cannot read " + name + ": " + Hex(hr));
    std::printf("%s\n", Printed(value).c_str());
    // Frees the string of a VT_BSTR, which is possible now because Printed returned a copy.
    VariantClear(&value);
    return 0;
}
