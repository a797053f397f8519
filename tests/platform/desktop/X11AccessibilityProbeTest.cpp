/*
 * Runs the accessibility probe in a table of desktop sessions and compares its answer with the
 * status each row expects. The probe takes no arguments, so a row reaches it through the
 * environment: the test starts an Xvfb if the row wants one, sets or unsets three variables, and
 * only then calls the probe on a pool thread. The old values come back when the case ends, so rows
 * do not affect each other.
 */
#include "X11AccessibilityProbe.h"

#include <optional>

#include <gtest/gtest.h>

#include <QFuture>
#include <QtConcurrent>

#include "Wait.h"
#include "XvfbServer.h"

namespace
{

using Status = PermissionManager::Status;

// Sets (or, given none, removes) one environment variable for a scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : m_name(name)
        , m_before(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    // A variable that was unset before is held as nullopt, so it is removed again here and not
    // left behind as an empty string.
    ~ScopedVariable() { set(m_before); }
    // A copy would restore the old value a second time, possibly in the middle of another scope.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    // Only the pointer is kept, so the name must outlive this object; the callers pass string
    // literals.
    const char* m_name;
    std::optional<QByteArray> m_before;
};

// On a pool thread, as the permission manager runs it; a hang fails the test instead of holding it.
Status probe()
{
    QFuture<Status> answer = QtConcurrent::run(&X11AccessibilityProbe::accessibility);
    if (!testsupport::waitUntil([&] { return answer.isFinished(); }, std::chrono::seconds(30))) {
        ADD_FAILURE() << "the probe did not answer";
        return Status::unknown;
    }
    return answer.result();
}

enum class Display { Xvfb, XvfbWithoutXTest, Unserved, None };

struct SessionCase
{
    const char* name;
    Display display;
    const char* waylandDisplay; // null: unset
    const char* sessionType; // null: unset
    Status expected;
};

class Session : public testing::TestWithParam<SessionCase>
{ };

TEST_P(Session, GrantsOnlyAnX11DisplayWithXTest)
{
    const SessionCase& c = GetParam();
    testsupport::XvfbServer server;
    // Stays empty for Display::None, which removes DISPLAY and so hides the display the tests
    // themselves were started on.
    std::optional<QByteArray> display;
    if (c.display == Display::Xvfb || c.display == Display::XvfbWithoutXTest) {
        // Xvfb's "-extension XTEST" switches that extension off; the server is otherwise the same
        // as in the plain Xvfb rows.
        const QStringList arguments = c.display == Display::XvfbWithoutXTest
            ? QStringList { QStringLiteral("-extension"), QStringLiteral("XTEST") }
            : QStringList {};
        ASSERT_TRUE(server.start(arguments)) << qPrintable(server.errorText());
        display = server.display().toLatin1();
    } else if (c.display == Display::Unserved) {
        display = QByteArray(":32767");
    }
    // Null becomes nullopt and not an empty value, because a variable that is set but empty is not
    // the same as an unset one.
    auto valueOf = [](const char* text) { return text ? std::optional(QByteArray(text)) : std::nullopt; };
    // These three are declared after the server and in the test's own scope: they hold while the
    // probe runs and are restored before the server goes.
    ScopedVariable displayVariable("DISPLAY", display);
    ScopedVariable wayland("WAYLAND_DISPLAY", valueOf(c.waylandDisplay));
    ScopedVariable sessionType("XDG_SESSION_TYPE", valueOf(c.sessionType));

    EXPECT_EQ(probe(), c.expected);
}

// Neighbouring rows differ in one thing where possible. X11WithXTest and WaylandSessionTypeAlone
// both have an Xvfb with XTEST and no WAYLAND_DISPLAY; only the session type changes from "x11" to
// "wayland", and that alone turns granted into denied.
INSTANTIATE_TEST_SUITE_P(Cases, Session,
    testing::Values(SessionCase { "X11WithXTest", Display::Xvfb, nullptr, "x11", Status::granted },
        SessionCase { "X11WithoutXTest", Display::XvfbWithoutXTest, nullptr, "x11", Status::denied },
        SessionCase { "Wayland", Display::None, "wayland-0", nullptr, Status::denied },
        // Xwayland has XTEST, but what it sends reaches only other X11 clients.
        SessionCase { "XwaylandInAWaylandSession", Display::Xvfb, "wayland-0", "wayland", Status::denied },
        SessionCase { "WaylandSessionTypeAlone", Display::Xvfb, nullptr, "wayland", Status::denied },
        SessionCase { "NoDisplay", Display::None, nullptr, nullptr, Status::denied },
        SessionCase { "ADisplayNobodyServes", Display::Unserved, nullptr, nullptr, Status::denied }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
