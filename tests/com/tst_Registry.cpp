// The class registry file: where it lives, how values are kept and changed,
// and how a damaged or hostile file is handled.
#include "TempRegistry.h"

#include "com/ComRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Checks the registry from two sides: through the com::Registry functions, and through the raw
// bytes that ReadFile and WriteFile get or plant. A TempRegistry made at the start of a test sets
// the path in VELMORA_REGISTRY; tests that change the variable again rely on its destructor to
// restore the earlier setting. The file holds one key=value entry per line, with backslashes
// between the parts of a key. Binary mode keeps line ends exact on both sides.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The result code is dropped, so "<absent>" stands for any read that leaves the output untouched.
// Tests that need the reason for a failure call RegistryRead themselves.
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
    // Keys match in any case, so {a} replaces the {A} entry instead of adding a second one, and
    // the spelling already stored is kept.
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
    // A tree is the key itself plus keys that continue it with a backslash. Comparing bare
    // prefixes would also delete {A}B.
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
    // A write carries over lines that are not valid entries, in their old order, and puts the new
    // key after them. Only the line end changes, from CR LF to LF.
    ASSERT_EQ(com::RegistryWrite({{"C", "2"}}), S_OK);
    EXPECT_EQ(ReadFile(registry.Path()),
              "# written by hand\nno equals sign\n=no key\nA\x01=control\nB=1\nC=2\n");
}

TEST(Registry, RefusesValuesThatWouldBreakTheFile) {
    TempRegistry registry;
    // Written as they stand, the first value would add a line "B=injected", and the key "A=B"
    // would give "A=B=x", which reads back as key A with value "B=x".
    EXPECT_EQ(com::RegistryWrite({{"A", "line\nB=injected"}}), E_INVALIDARG);
    EXPECT_EQ(com::RegistryWrite({{"A=B", "x"}}), E_INVALIDARG);
    EXPECT_EQ(com::RegistryWrite({{"", "x"}}), E_INVALIDARG);
    EXPECT_EQ(Read("B"), "<absent>");
}

TEST(Registry, RefusesAnOversizedFileAndLeavesItAlone) {
    TempRegistry registry;
    // 2 MiB without a line end. A write has to read the old content first, so it too fails with
    // the read error instead of replacing what it could not take in.
    const std::string big(2u << 20, 'x');
    WriteFile(registry.Path(), big);
    std::string value;
    EXPECT_EQ(com::RegistryRead("A", &value), REGDB_E_READREGDB);
    EXPECT_EQ(com::RegistryWrite({{"A", "1"}}), REGDB_E_READREGDB);
    EXPECT_EQ(ReadFile(registry.Path()).size(), big.size());
}

TEST(Registry, MakesItsFolderAndReportsAnUnwritablePlace) {
    TempRegistry registry;
    // Neither a nor b exists yet, so the write has to make both folders.
    setenv("VELMORA_REGISTRY", (registry.Folder() + "/a/b/registry").c_str(), 1);
    EXPECT_EQ(com::RegistryWrite({{"A", "1"}}), S_OK);
    EXPECT_EQ(Read("A"), "1");
    // A plain file now stands where a folder is needed, so the registry cannot be created below
    // it.
    WriteFile(registry.Folder() + "/file", "");
    setenv("VELMORA_REGISTRY", (registry.Folder() + "/file/registry").c_str(), 1);
    EXPECT_EQ(com::RegistryWrite({{"A", "1"}}), REGDB_E_WRITEREGDB);
}

TEST(Registry, ALinkedRegistryStaysALinkAndKeepsItsPermissions) {
    namespace fs = std::filesystem;
    TempRegistry registry;
    fs::create_directories(registry.Folder() + "/elsewhere");
    const std::string kept = registry.Folder() + "/elsewhere/registry";
    WriteFile(kept, "Other\\CLSID={keep}\n");
    // Owner-only access differs from what a new file gets under a common umask, so a replacement
    // file that lost the old permissions would be noticed.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("elsewhere/registry", registry.Path()); // relative to its folder
    // Renaming a new file over the registry's path would replace the link itself. The write must
    // reach the file the link names, and resolve its relative text against the registry's folder,
    // not the working directory.
    ASSERT_EQ(com::RegistryWrite({{"A\\CLSID", "{A}"}}), S_OK);
    // "Other" has no entry of its own; deleting it still removes Other\CLSID below it.
    ASSERT_EQ(com::RegistryDeleteTrees({"Other"}), S_OK);
    EXPECT_TRUE(fs::is_symlink(registry.Path()));
    EXPECT_EQ(fs::read_symlink(registry.Path()), "elsewhere/registry");
    EXPECT_EQ(ReadFile(kept), "A\\CLSID={A}\n");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Registry, NothingPlantedBesideItIsFollowed) {
    namespace fs = std::filesystem;
    TempRegistry registry;
    const std::string victim = registry.Folder() + "/victim";
    WriteFile(victim, "precious\n");
    // A link at the name a predictable temporary file would have.
    fs::create_symlink(victim, registry.Path() + ".tmp" + std::to_string(getpid()));
    // Opening the planted name for writing would follow the link and overwrite the victim.
    ASSERT_EQ(com::RegistryWrite({{"A\\CLSID", "{A}"}}), S_OK);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_FALSE(fs::is_symlink(registry.Path()));
    EXPECT_EQ(Read("A\\CLSID"), "{A}");
    size_t entries = 0; // the registry, the victim, the planted link: no temporary file left
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(registry.Folder()))
        ++entries;
    EXPECT_EQ(entries, 3u);
}

TEST(Registry, DefaultPathFollowsTheUsersConfigurationFolder) {
    TempRegistry registry;
    const char* home = std::getenv("HOME");
    // Copied because a later setenv may invalidate the pointer that getenv returned.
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
        // VELMORA_REGISTRY wins over XDG_CONFIG_HOME, which wins over .config in the home folder.
        // Both variables are set or cleared in each round, so no case inherits a value from the
        // one before.
        c.velmora ? setenv("VELMORA_REGISTRY", c.velmora, 1) : unsetenv("VELMORA_REGISTRY");
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(com::RegistryFilePath(), c.expected);
    }
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
