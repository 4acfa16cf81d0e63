// Creation by program and class identifier when the registry cannot lead to
// a usable server. Creation of the real component is tested with it.
#include "TempRegistry.h"

#include "com/ComRuntime.h"

#include <gtest/gtest.h>

namespace {

// Drives class creation into its failures by controlling what the registry says about kClass. A
// test starts with a TempRegistry, so no key exists until it writes one; RegisterServerAt then
// names a server path and Create asks for the class. Create begins with a non-null pointer, which
// lets it see that a failed call has cleared it.
const CLSID kClass = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};

HRESULT Create() {
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    const HRESULT hr = CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&object));
    EXPECT_EQ(object, nullptr); // cleared on failure
    return hr;
}

void RegisterServerAt(const std::string& path) {
    ASSERT_EQ(
        com::RegistryWrite({{"CLSID\\" + com::GuidToString(kClass) + "\\InprocServer32", path}}),
        S_OK);
}

TEST(Creation, UnknownProgIdAndClass) {
    TempRegistry registry;
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"Velmora.CommTibRv", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(Create(), REGDB_E_CLASSNOTREG);
}

TEST(Creation, ProgIdIsOneKeyName) {
    TempRegistry registry;
    // Joining the identifier to "\CLSID" unchecked would find the first key, so its refusal shows
    // that a backslash cannot reach into deeper keys. The second key is reachable, but its value
    // does not parse as a GUID.
    ASSERT_EQ(com::RegistryWrite(
                  {{"A\\B\\CLSID", com::GuidToString(kClass)}, {"Bad\\CLSID", "not a guid"}}),
              S_OK);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"A\\B", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Bad", &clsid), CO_E_CLASSSTRING);
}

TEST(Creation, LoadsOnlyAbsolutePathsOfRealServers) {
    TempRegistry registry;
    const struct {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {"libkitcom.so", CO_E_DLLNOTFOUND}, // relative: never searched for
        {"", CO_E_DLLNOTFOUND},
        {registry.Folder() + "/missing.so", CO_E_DLLNOTFOUND},
        {KITCOM_LIBRARY, CO_E_ERRORINDLL}, // loads, but is no server
    };
    for (const auto& c : cases) {
        // Writes the same key in every round, so each path replaces the one before.
        RegisterServerAt(c.path);
        EXPECT_EQ(Create(), c.expected) << c.path;
    }
    // The last case loads a library before it fails, so zero shows that a rejected library is not
    // counted as loaded.
    EXPECT_EQ(com::LoadedModuleCount(), 0u);
}

TEST(Creation, OnlyInProcessServers) {
    TempRegistry registry;
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, 0x4 /* local server */, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    // The class is not registered here either, yet the answer is E_POINTER: the missing result
    // pointer takes precedence.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
}

} // namespace
