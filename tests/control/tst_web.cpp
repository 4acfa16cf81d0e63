// The page's files and openapi.json as built into the program: every byte of
// web/ as it stands in the source, and nothing under another name.
#include "EmbeddedFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {
std::string SourceFile(const std::string& name) {
    std::ifstream in(std::string(KIT_CONTROL_WEB_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

TEST(EmbeddedWeb, HoldsEveryFileOfTheSourceByteForByte) {
    ASSERT_EQ(control::kEmbeddedFileCount, 4u);
    for (const char* name : {"index.html", "app.js", "style.css", "openapi.json"}) {
        const std::string source = SourceFile(name);
        ASSERT_FALSE(source.empty()) << name;
        EXPECT_EQ(control::EmbeddedFile(name), source) << name;
    }
}

TEST(EmbeddedWeb, AnotherNameHasNoFile) {
    for (const char* name : {"", "index", "INDEX.HTML", "web/index.html", "index.html/"})
        EXPECT_TRUE(control::EmbeddedFile(name).empty()) << name;
}
