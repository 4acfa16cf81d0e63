// The library as an in-process server: its exports, its lifetime, its
// registration and creation by program identifier, both builds in one
// process, its version resource, and velmora-cli on top of it all.
#include "Host.h"

#include "CommTibRvTypes.h"

#include "com/VersionResource.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The library opened directly, as a registration tool opens it.
class Library {
public:
    // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not in the middle
    // of a test. RTLD_LOCAL keeps the library's names out of the global lookup. A failed open is
    // recorded as a test failure, but construction still finishes, with a null handle.
    explicit Library(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(m_handle, nullptr) << dlerror();
    }
    // The loader counts opens, so this gives back just this object's own hold; the code stays
    // mapped while another open of the same file remains.
    ~Library() {
        if (m_handle) dlclose(m_handle);
    }
    // A copy would close the same handle a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* Symbol(const char* name) const { return dlsym(m_handle, name); }
    // For the exports that take no arguments. A missing one gives E_FAIL, which differs from the
    // S_OK, S_FALSE and REGDB_E_WRITEREGDB the tests expect, so it shows as a failed check and not
    // as a crash.
    HRESULT Call(const char* name) const {
        auto fn = reinterpret_cast<HRESULT (*)()>(Symbol(name));
        return fn ? fn() : E_FAIL;
    }
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const {
        using Fn = HRESULT (*)(REFCLSID, REFIID, void**);
        return reinterpret_cast<Fn>(Symbol("DllGetClassObject"))(clsid, iid, ppv);
    }

private:
    void* m_handle;
};

std::string RealPath(const char* path) {
    // With a null buffer realpath allocates the result with malloc, hence the free below, which
    // accepts null too. A path that does not resolve gives an empty string.
    char* resolved = realpath(path, nullptr);
    std::string text = resolved ? resolved : "";
    std::free(resolved);
    return text;
}

std::string Registered(const std::string& key) {
    // The preset text stands for a key that could not be read, so a missing key can be told from
    // one whose value is empty. The checks after unregistering compare against it.
    std::string value = "<absent>";
    com::RegistryRead(key, &value);
    return value;
}

const std::string kClassKey = "CLSID\\" + com::GuidToString(CLSID_CommTibRv);

TEST(Server, ShowsOnlyTheFourExports) {
    for (const char* path : {kCurrent, kOlder}) {
        Library library(path);
        for (const char* name :
             {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
            EXPECT_NE(library.Symbol(name), nullptr) << name;
        // Mangled names of C++ functions, because dlsym looks up the linker's spelling. A changed
        // signature changes the mangled name, so this list must follow, or the check would pass
        // for a name that no longer exists.
        for (const char* name : {"_ZN7velmora9ThisBuildEv", "_ZN7velmora7MembersEv",
                                 "_ZN12clsHandleLog8WriteLogERKNSt7__cxx1112basic_stringIcSt11char_"
                                 "traitsIcESaIcEEEi"})
            EXPECT_EQ(library.Symbol(name), nullptr) << name;
    }
}

TEST(Server, ClassObjectOnlyForItsClass) {
    TempRegistry registry;
    Library library(kCurrent);
    // Starts as a non-null value, so the null check after the first call proves that the failing
    // call cleared it.
    void* object = reinterpret_cast<void*>(1);
    const CLSID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Each of the two refusals has one thing wrong: first an unknown class with a valid interface,
    // then the right class with an interface its factory lacks. The error codes must tell them
    // apart.
    EXPECT_EQ(library.GetClassObject(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(library.GetClassObject(CLSID_CommTibRv, IID_IDispatch, &object), E_NOINTERFACE);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(CLSID_CommTibRv, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
              S_OK);
    RecordingSink outer;
    // IID_IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal can
    // only be about the outer object.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    factory->Release();
    EXPECT_EQ(library.Call("DllCanUnloadNow"), S_OK); // the failed creations left nothing
}

TEST(Server, CanUnloadOnlyWhenNothingIsAlive) {
    TempRegistry registry;
    Library library(kCurrent);
    EXPECT_EQ(library.Call("DllCanUnloadNow"), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(CLSID_CommTibRv, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(library.Call("DllCanUnloadNow"), S_FALSE); // a factory is held
    _CommTibRv* component = nullptr;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID__CommTibRv, reinterpret_cast<void**>(&component)),
        S_OK);
    // The lock is taken before the factory goes, so the reasons to stay loaded fall away one by
    // one: factory, then component, then lock. The library must answer S_FALSE until the last is
    // gone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(library.Call("DllCanUnloadNow"), S_FALSE); // component and lock
    component->Release();
    EXPECT_EQ(library.Call("DllCanUnloadNow"), S_FALSE); // the lock
    // The lock belongs to the library and not to the factory that took it, so a fresh factory can
    // undo it.
    ASSERT_EQ(library.GetClassObject(CLSID_CommTibRv, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(library.Call("DllCanUnloadNow"), S_OK);
}

TEST(Server, UnusedLibrariesAreUnloadedAfterTheLastRelease) {
    TempRegistry registry;
    // Clears out what earlier tests left unused. Otherwise a later call could unload that as well,
    // and the count would not come back to the starting number.
    CoFreeUnusedLibraries();
    const size_t before = com::LoadedModuleCount();
    Component component;
    ASSERT_NE(component.get(), nullptr);
    EXPECT_EQ(com::LoadedModuleCount(), before + 1);
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedModuleCount(), before + 1); // still in use
    component.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(com::LoadedModuleCount(), before);
}

TEST(Server, RegisterCreateByProgIdUnregister) {
    TempRegistry registry;
    // A class of someone else's; it must outlive both registering and unregistering, and is read
    // again at the end.
    ASSERT_EQ(com::RegistryWrite({{"Other.Class\\CLSID", "{keep}"}}), S_OK);
    {
        // Closed again at the end of the block, so the creation below works from what was written
        // to the registry and not from this handle.
        Library library(kCurrent);
        ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
    }
    EXPECT_EQ(Registered(kClassKey + "\\InprocServer32"), RealPath(kCurrent));
    EXPECT_EQ(Registered(kClassKey + "\\InprocServer32\\ThreadingModel"), "Apartment");
    EXPECT_EQ(Registered(kClassKey + "\\ProgID"), "Velmora.CommTibRv");
    const std::string typeLib = "TypeLib\\" + com::GuidToString(LIBID_Velmora) + "\\1.0";
    EXPECT_EQ(Registered(typeLib), "Velmora_1.0.19");
    // The 0 is the neutral locale, and the platform key sits below it. The library file itself is
    // named as the place of its type library.
    EXPECT_EQ(Registered(typeLib + "\\0\\linux64"), RealPath(kCurrent));
    // Automation's marshaller for the dual interface, the dispatch-only one for the events.
    EXPECT_EQ(Registered("Interface\\" + com::GuidToString(IID__CommTibRv) + "\\ProxyStubClsid32"),
              "{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(Registered("Interface\\" + com::GuidToString(DIID___CommTibRv) + "\\ProxyStubClsid32"),
              "{00020420-0000-0000-C000-000000000046}");

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Velmora.CommTibRv", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CommTibRv);
    _CommTibRv* component = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__CommTibRv,
                               reinterpret_cast<void**>(&component)),
              S_OK);
    Bstr path;
    ASSERT_EQ(component->get_IS_LOG_PATH(path.out()), S_OK);
    EXPECT_EQ(path.view(), u"D:\\LOG\\Tib\\");
    component->Release();

    {
        Library library(kCurrent);
        ASSERT_EQ(library.Call("DllUnregisterServer"), S_OK);
    }
    // The program identifier and the class are looked up through different keys, so each needs its
    // own check that it is gone, with its own error code.
    EXPECT_EQ(CLSIDFromProgID(u"Velmora.CommTibRv", &clsid), CO_E_CLASSSTRING);
    void* none = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_CommTibRv, nullptr, CLSCTX_INPROC_SERVER, IID__CommTibRv, &none),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Registered(typeLib), "<absent>");
    EXPECT_EQ(Registered("Other.Class\\CLSID"), "{keep}");
    CoUninitialize();
}

TEST(Server, RegistrationReportsAnUnwritableRegistry) {
    TempRegistry registry;
    // Set after TempRegistry, so this path is the one in force. Nothing can be created under
    // /proc, even by root, so the write fails whoever runs the tests.
    setenv("VELMORA_REGISTRY", "/proc/velmora/registry", 1);
    Library library(kCurrent);
    EXPECT_EQ(library.Call("DllRegisterServer"), REGDB_E_WRITEREGDB);
}

TEST(Server, BothBuildsSideBySide) {
    TempRegistry registry;
    CoFreeUnusedLibraries();
    const size_t before = com::LoadedModuleCount();
    Component current(kCurrent), older(kOlder);
    ASSERT_TRUE(current.get() && older.get());
    EXPECT_EQ(com::LoadedModuleCount(), before + 2); // two libraries, one process
    Bstr a(u"A"), b(u"B"), out;
    // Both builds get a different value for the same property; reading both back afterwards shows
    // that neither wrote into the other's state.
    ASSERT_EQ(current->put_LocalSubjectName(a.get()), S_OK);
    ASSERT_EQ(older->put_LocalSubjectName(b.get()), S_OK);
    ASSERT_EQ(current->get_LocalSubjectName(out.out()), S_OK);
    EXPECT_EQ(out.view(), u"A");
    ASSERT_EQ(older->get_LocalSubjectName(out.out()), S_OK);
    EXPECT_EQ(out.view(), u"B");

    RecordingSink currentSink, olderSink;
    // Declared after the components and sinks, so destroyed before them: the connections end while
    // both of their sides still exist.
    Connection c1(current.get(), &currentSink), c2(older.get(), &olderSink);
    current->Terminate();
    older->Terminate();
    EXPECT_EQ(currentSink.events.size(), 2u);
    // The older build raises one event more on Terminate, the log line. This is an ASSERT because
    // the next line indexes the third event.
    ASSERT_EQ(olderSink.events.size(), 3u);
    EXPECT_EQ(olderSink.events[2], TextEvent(CommTibRvEvent_Log, "[TERM]"));

    // Registering one build, then the other, moves the class to it.
    for (const char* path : {kOlder, kCurrent}) {
        // The order matters: the current build registers last, and the type library name checked
        // after the loop is the one it leaves.
        Library library(path);
        ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
        EXPECT_EQ(Registered(kClassKey + "\\InprocServer32"), RealPath(path));
    }
    EXPECT_EQ(Registered("TypeLib\\" + com::GuidToString(LIBID_Velmora) + "\\1.0"),
              "Velmora_1.0.19");
}

TEST(Server, VersionResourceOfEachBuild) {
    const struct {
        const char* path;
        const char* fileVersion;
        const char* text;
        const char* name;
    } cases[] = {{kCurrent, "1.0.0.21", "1.00.0021", "Velmora_1.0.19_UTF08"},
                 {kOlder, "1.0.0.19", "1.00.0019", "Velmora_1.0.18"}};
    for (const auto& c : cases) {
        com::VersionValues values;
        ASSERT_TRUE(com::ReadVersionResource(c.path, &values)) << c.path;
        EXPECT_EQ(com::VersionValue(values, "FileVersion"), c.fileVersion);
        EXPECT_EQ(com::VersionValue(values, "VersionText"), c.text);
        EXPECT_EQ(com::VersionValue(values, "OriginalFilename"), c.name);
        // This entry is a bare marker that must be present with an empty value, so the pairs
        // themselves are searched.
        const bool selfRegister = std::any_of(values.begin(), values.end(), [](const auto& kv) {
            return kv.first == "OLESelfRegister" && kv.second.empty();
        });
        EXPECT_TRUE(selfRegister);
    }
    com::VersionValues values;
    EXPECT_FALSE(com::ReadVersionResource("/nonexistent/library.so", &values));
    EXPECT_FALSE(com::ReadVersionResource("/proc/self/cmdline", &values)); // no block
}

// velmora-cli ------------------------------------------------------------------

struct CliRun {
    // The exit code, or -1 when the command could not be started or was ended by a signal.
    int status;
    std::string output; // stdout and stderr
};

CliRun Cli(const std::string& arguments) {
    // The line goes through a shell, so arguments are split at spaces and must carry their own
    // quoting. The child inherits the environment, and with it a registry path set there.
    const std::string command = std::string(VELMORA_CLI) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    CliRun run{-1, {}};
    if (!pipe) return run;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose; closing early could cut off a child that is still writing.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        run.output.append(buf, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(VelmoraCli, WithoutRegistrationItSaysWhatIsMissing) {
    TempRegistry registry;
    const CliRun run = Cli("get State");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(
                  "Velmora.CommTibRv is not registered (class registry: " + registry.Path() + ")"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Cli("typelib").status, 1);
    // An unknown command exits with 2, while a known one that fails exits with 1.
    EXPECT_EQ(Cli("frobnicate").status, 2);
}

TEST(VelmoraCli, RegisterGetTypelibUnregister) {
    TempRegistry registry;
    ASSERT_EQ(Cli(std::string("register ") + kCurrent).status, 0);
    const struct {
        const char* property;
        const char* printed;
    } cases[] = {{"IS_LOG_PATH", "D:\\LOG\\Tib\\\n"},
                 {"is_log", "True\n"},
                 {"State", "0\n"},
                 {"LocalSubjectName", "\n"}};
    for (const auto& c : cases) {
        const CliRun run = Cli(std::string("get ") + c.property);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, c.printed) << c.property;
    }
    const CliRun notAProperty = Cli("get Init");
    EXPECT_EQ(notAProperty.status, 1);
    EXPECT_NE(notAProperty.output.find("no property named Init"), std::string::npos);

    const CliRun typelib = Cli("typelib");
    EXPECT_EQ(typelib.status, 0);
    // The build looked up here must be the one kCurrent points to, since that is the library
    // registered above.
    EXPECT_EQ(typelib.output, velmora::FormatTypeLibrary(*velmora::FindBuild("1.0.19_UTF08")));

    ASSERT_EQ(Cli(std::string("unregister ") + kCurrent).status, 0);
    EXPECT_EQ(Cli("get State").status, 1);
    EXPECT_EQ(Cli("register /nonexistent/Velmora.so").status, 1);
}

TEST(VelmoraCli, BuildOptionLoadsThatBuildDirectly) {
    // Stays empty throughout: nothing is registered, so a successful get shows that the option
    // needs no registration.
    TempRegistry registry;
    for (const velmora::BuildDesc& build : velmora::Builds()) {
        const std::string option = "--build " + std::string(build.name) + " ";
        const CliRun typelib = Cli(option + "typelib");
        EXPECT_EQ(typelib.status, 0) << typelib.output;
        EXPECT_EQ(typelib.output, velmora::FormatTypeLibrary(build));
        const CliRun get = Cli(option + "get IS_LOG_PATH");
        EXPECT_EQ(get.output, "D:\\LOG\\Tib\\\n");
        const CliRun version = Cli(option + "version");
        EXPECT_NE(version.output.find("FileVersion=" + std::string(build.fileVersion) + "\n"),
                  std::string::npos)
            << version.output;
    }
    const CliRun unknown = Cli("--build 1.0.17 typelib");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no build named 1.0.17"), std::string::npos);
}

} // namespace
