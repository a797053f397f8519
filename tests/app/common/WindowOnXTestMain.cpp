#include <memory>

#include <QApplication>

#include <gmock/gmock.h>

#include "TestEnvironment.h"
#include "WindowOnX.h"
#include "XvfbServer.h"

// The main window's tests on a private X server. The server starts before the application object, which then
// connects to it on the xcb platform; the tools the tests run (xdotool, xmessage) reach it through DISPLAY. With
// no server the application runs on the offscreen platform and every test stops at ORVANE_REQUIRE_X_SERVER:
// skipped, or failed under CI=true.
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    TestEnvironment::resetHome();
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));

    std::unique_ptr<testsupport::XvfbServer> xvfb;
    if (!GTEST_FLAG_GET(list_tests)) {
        // The server is started under an application of its own, which goes before the GUI one is made.
        const QCoreApplication starter(argc, argv);
        xvfb = std::make_unique<testsupport::XvfbServer>();
        if (xvfb->start({ QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24") }))
            WindowOnX::display = xvfb->display();
        else
            WindowOnX::skipReason = xvfb->errorText();
    } else {
        WindowOnX::skipReason = QStringLiteral("listing only");
    }
    if (WindowOnX::display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", WindowOnX::display.toUtf8());
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = runAllTests();
    }
    if (xvfb)
        xvfb->stop();
    return result;
}
