// The module's folder, the root of a LogStart without a folder: the folder of
// the library that holds the writer, however that library was loaded.
#include "LogWriterFixture.h"

#include <dlfcn.h>

TEST(LogWriterModule, LibraryLoadedByARelativePathNamesItsOwnFolder) {
    const fs::path probe = fs::canonical(LOGWRITER_PROBE);
    // A host that loads the library relative to its working folder, then moves on.
    const fs::path before = fs::current_path();
    fs::current_path(probe.parent_path().parent_path());
    const std::string relative = "./" + fs::relative(probe).string();
    void* library = dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL);
    fs::current_path("/");
    ASSERT_NE(library, nullptr) << dlerror();
    using ProbeFn = void (*)(char*, size_t);
    const auto folderOf = reinterpret_cast<ProbeFn>(dlsym(library, "ProbeModuleFolder"));
    ASSERT_NE(folderOf, nullptr);
    char folder[4096];
    folderOf(folder, sizeof folder);
    fs::current_path(before);
    dlclose(library);
    EXPECT_EQ(fs::path(folder), probe.parent_path());
}
