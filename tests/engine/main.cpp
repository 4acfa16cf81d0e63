// The engine's sockets and timers on Qt's loop need a Qt application object;
// the Win32 loop needs nothing more than its thread.
#ifndef _WIN32
#include "BoardLoop_qt.h"
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifndef _WIN32
    loop::TQtApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
