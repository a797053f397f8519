#include <QApplication>

#include <gmock/gmock.h>

#include "TestEnvironment.h"

// The shell's widgets run on the offscreen platform; the tests that need an X server start their own.
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    TestEnvironment::resetHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication app(argc, argv);
    return runAllTests();
}
