// The board loop these tests run on is Qt's (BoardLoop_qt), and the engine's
// fixture listens with a Qt socket: both need a Qt application object.
#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false); // as TestPinvale: no proxy lookup
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
