#include <memory>

#include <QApplication>

#include <gmock/gmock.h>

#include "TestEnvironment.h"
#include "XvfbServer.h"
#include "base/OwnEnvironment.h"
#include "editor/EditorWebEngine.h"

// The editor's tests run a real web engine on a private X server (screenshots need one); listing the tests needs
// none. The sandbox cannot start as root, so it is off here (tests only).
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    TestEnvironment::resetHome();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const bool listing = testing::GTEST_FLAG(list_tests);
    testsupport::XvfbServer xvfb;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        // The helper waits in an event loop of its own: a core application for that, before the real one.
        int coreArgc = 1;
        auto core = std::make_unique<QCoreApplication>(coreArgc, argv);
        const bool started = xvfb.start();
        core.reset();
        if (!started) {
            std::fprintf(stderr, "Xvfb: %s\n", qPrintable(xvfb.errorText()));
            return 1;
        }
        qputenv("DISPLAY", xvfb.display().toUtf8());
        // For this process only, as main() chooses xcb.
        OwnEnvironment::set("QT_QPA_PLATFORM", "xcb");
    }
    EditorWebEngine::prepare();
    // The fallback's run: a web engine without the custom highlights feature.
    if (!qEnvironmentVariableIsEmpty("ORVANE_TEST_WITHOUT_HIGHLIGHTS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-blink-features=CSSPseudoHas");
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication app(argc, argv);
    // The environment is put back as main() puts it back, so the pages run as they do in the program and the
    // programs a test starts get the environment the tests were given.
    OwnEnvironment::giveBack("QT_QPA_PLATFORM");
    EditorWebEngine::giveBackEnvironment();
    return listing ? RUN_ALL_TESTS() : runAllTests();
}
