// Language tests: every scripts/*.pas runs as one test case; its comments say
// what it must print (`// expect: ...`) and the error it must end with
// (`// error: ...`), so a new case is one small file.
#include "script_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace pascal::test {
namespace {

std::vector<std::string> scriptFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(PASCAL_SCRIPTS_DIR))
        if (entry.path().extension() == ".pas") files.push_back(entry.path().stem().string());
    std::sort(files.begin(), files.end());
    return files;
}

class LanguageScript : public ::testing::TestWithParam<std::string> {};

TEST_P(LanguageScript, PrintsWhatItExpects) {
    std::string source = ReadFile(std::string(PASCAL_SCRIPTS_DIR) + "/" + GetParam() + ".pas");
    ASSERT_FALSE(source.empty());
    ScriptExpectations ex = ReadExpectations(source);
    CollectingScripter s;
    std::string error = s.Run(source);
    EXPECT_EQ(error, ex.error);
    EXPECT_EQ(s.lines, ex.lines);
}

INSTANTIATE_TEST_SUITE_P(Scripts, LanguageScript, ::testing::ValuesIn(scriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace pascal::test
