// The script host's hand-over and the engine's sockets need a Qt application object.
#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false); // as TestPinvale: no proxy lookup
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
