// tst_form_win32: the Win32 window's cases (GoogleTest), or with --pose FILE
// the window posed as the docs' picture shows it (Pose.cpp).
#include <gtest/gtest.h>

#include <cstring>

int Pose(const char* whileFile);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--pose") == 0) return Pose(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
