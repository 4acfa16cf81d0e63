// The class registry file: where it lives, how values are kept and changed,
// and how a damaged or hostile file is handled.
#include "TempRegistry.h"

#include "com/ComRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& key) {
    std::string value = "<absent>";
    com::RegistryRead(key, &value);
    return value;
}

TEST(Registry, WritesReadsAndReplacesValues) {
    TempRegistry registry;
    EXPECT_EQ(Read("CLSID\\{A}"), "<absent>"); // no file yet
    ASSERT_EQ(com::RegistryWrite({{"CLSID\\{A}\\InprocServer32", "/lib/a=b.so"},
                                  {"Velmora.CommTibRv\\CLSID", "{A}"}}),
              S_OK);
    EXPECT_EQ(Read("clsid\\{a}\\inprocserver32"), "/lib/a=b.so"); // any case, '=' in value
    ASSERT_EQ(com::RegistryWrite({{"CLSID\\{a}\\InprocServer32", "/lib/c.so"}}), S_OK);
    EXPECT_EQ(Read("CLSID\\{A}\\InprocServer32"), "/lib/c.so");
    EXPECT_EQ(ReadFile(registry.Path()),
              "CLSID\\{A}\\InprocServer32=/lib/c.so\nVelmora.CommTibRv\\CLSID={A}\n");
}

TEST(Registry, DeletesWholeTreesOnly) {
    TempRegistry registry;
    ASSERT_EQ(com::RegistryWrite({{"CLSID\\{A}", "x"},
                                  {"CLSID\\{A}\\InprocServer32", "/a.so"},
                                  {"CLSID\\{A}B", "sibling"},
                                  {"CLSID", "parent"}}),
              S_OK);
    ASSERT_EQ(com::RegistryDeleteTrees({"clsid\\{a}"}), S_OK);
    EXPECT_EQ(Read("CLSID\\{A}"), "<absent>");
    EXPECT_EQ(Read("CLSID\\{A}\\InprocServer32"), "<absent>");
    EXPECT_EQ(Read("CLSID\\{A}B"), "sibling");
    EXPECT_EQ(Read("CLSID"), "parent");
}

TEST(Registry, KeepsLinesItDoesNotUnderstand) {
    TempRegistry registry;
    WriteFile(registry.Path(),
              "# written by hand\r\nno equals sign\n=no key\nA\x01=control\nB=1\n");
    EXPECT_EQ(Read("B"), "1");
    EXPECT_EQ(Read("A\x01"), "<absent>");
    ASSERT_EQ(com::RegistryWrite({{"C", "2"}}), S_OK);
    EXPECT_EQ(ReadFile(registry.Path()),
              "# written by hand\nno equals sign\n=no key\nA\x01=control\nB=1\nC=2\n");
}

TEST(Registry, RefusesValuesThatWouldBreakTheFile) {
    TempRegistry registry;
    EXPECT_EQ(com::RegistryWrite({{"A", "line\nB=injected"}}), E_INVALIDARG);
    EXPECT_EQ(com::RegistryWrite({{"A=B", "x"}}), E_INVALIDARG);
    EXPECT_EQ(com::RegistryWrite({{"", "x"}}), E_INVALIDARG);
    EXPECT_EQ(Read("B"), "<absent>");
}

TEST(Registry, RefusesAnOversizedFileAndLeavesItAlone) {
    TempRegistry registry;
    const std::string big(2u << 20, 'x');
    WriteFile(registry.Path(), big);
    std::string value;
    EXPECT_EQ(com::RegistryRead("A", &value), REGDB_E_READREGDB);
    EXPECT_EQ(com::RegistryWrite({{"A", "1"}}), REGDB_E_READREGDB);
    EXPECT_EQ(ReadFile(registry.Path()).size(), big.size());
}

TEST(Registry, MakesItsFolderAndReportsAnUnwritablePlace) {
    TempRegistry registry;
    setenv("VELMORA_REGISTRY", (registry.Folder() + "/a/b/registry").c_str(), 1);
    EXPECT_EQ(com::RegistryWrite({{"A", "1"}}), S_OK);
    EXPECT_EQ(Read("A"), "1");
    WriteFile(registry.Folder() + "/file", "");
    setenv("VELMORA_REGISTRY", (registry.Folder() + "/file/registry").c_str(), 1);
    EXPECT_EQ(com::RegistryWrite({{"A", "1"}}), REGDB_E_WRITEREGDB);
}

TEST(Registry, DefaultPathFollowsTheUsersConfigurationFolder) {
    TempRegistry registry;
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    struct Case {
        const char* velmora;
        const char* xdg;
        std::string expected;
    } cases[] = {
        {"/x/reg", "/cfg", "/x/reg"},
        {nullptr, "/cfg", "/cfg/velmora/registry"},
        {nullptr, "relative", "/home/u/.config/velmora/registry"}, // relative: ignored
        {nullptr, nullptr, "/home/u/.config/velmora/registry"},
    };
    setenv("HOME", "/home/u", 1);
    for (const Case& c : cases) {
        c.velmora ? setenv("VELMORA_REGISTRY", c.velmora, 1) : unsetenv("VELMORA_REGISTRY");
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(com::RegistryFilePath(), c.expected);
    }
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
