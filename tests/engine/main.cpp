// The engine's sockets and timers on Qt's loop need a Qt application object.
#include "BoardLoop_qt.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    loop::TQtApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
