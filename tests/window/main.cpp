// The window tests run the real widgets, under the offscreen platform that
// ctest sets; the application is the program's own, so exceptions escaping
// event handlers reach the crash report as in the program.
#include "CrashBox.h"

#include <QStyleFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // ctest sets the platform for the tests, but not for listing them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TPinvaleApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
