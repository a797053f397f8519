/*
 * Runs the GoogleMock tests under a Qt core application, with the test home reset first.
 */
#include <QCoreApplication>

#include <gmock/gmock.h>

#include "TestEnvironment.h"

int main(int argc, char** argv)
{
    // Takes GoogleTest's own flags out of argv before Qt sees it.
    testing::InitGoogleMock(&argc, argv);
    TestEnvironment::resetHome();
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    QCoreApplication app(argc, argv);
    return runAllTests();
}
