#include <memory>
#include <optional>

#include <sys/wait.h>

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "Expected.h"
#include "editor/EditorWebEngine.h"
#include "updater/UpdateHandover.h"

namespace
{

// The variables Orvane sets for itself, for Qt, its platform plugin and the web engine.
constexpr const char* kOwnVariables[]
    = { "QT_QPA_PLATFORM", "QT_XCB_GL_INTEGRATION", "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX" };

// "NAME=value" entries, each ended by a zero byte (/proc/<pid>/environ, `env -0`).
QMap<QByteArray, QByteArray> environmentOf(const QString& path)
{
    QFile file(path);
    QMap<QByteArray, QByteArray> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        const qsizetype at = entry.indexOf('=');
        if (at > 0)
            values.insert(entry.left(at), entry.mid(at + 1));
    }
    return values;
}

QVariant evaluate(QWebEnginePage& page, const QString& script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page.runJavaScript(script, [result](const QVariant& value) { *result = value; });
    EXPECT_TRUE(editortest::waitFor([result] { return result->has_value(); })) << qPrintable(script);
    return result->value_or(QVariant());
}

// Starts a program directly (as the sound settings are), one through the desktop (QDesktopServices runs xdg-open:
// here a stand-in from `folder`) and one as an update's new version is, each writing its environment to
// `<folder>/<tag>-<how>.env`. Their paths, once all are written.
QStringList startChildren(const QTemporaryDir& folder, const QString& tag)
{
    const QString writeEnvironment = u"env -0 > \"$0.part\" && mv \"$0.part\" \"$0\""_qs;
    const QString opened = folder.filePath(tag + u"-opened.env"_qs);
    const QString started = folder.filePath(tag + u"-started.env"_qs);
    const QString handedOver = folder.filePath(tag + u"-handed-over.env"_qs);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + path);
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(opened)));
    qputenv("PATH", path);
    EXPECT_TRUE(QProcess::startDetached(u"/bin/sh"_qs, { u"-c"_qs, writeEnvironment, started }));
    Expected<UpdateHandover::Child, QString> newVersion
        = UpdateHandover::start(u"/bin/sh"_qs, { u"-c"_qs, writeEnvironment, handedOver }, false);
    EXPECT_TRUE(newVersion) << qPrintable(newVersion ? QString() : newVersion.error());
    for (const QString& written : { opened, started, handedOver })
        EXPECT_TRUE(editortest::waitFor([&] { return QFile::exists(written); })) << qPrintable(written);
    if (newVersion)
        ::waitpid(newVersion->pid, nullptr, 0);
    return { opened, started, handedOver };
}

} // namespace

// The test's main set up the environment and put it back as main() does. A program started directly, one opened
// through the desktop and an update's new version get the environment the tests were started with (the kernel keeps
// that one for /proc/self/environ), before the web engine starts and after: only QTWEBENGINE_DISABLE_SANDBOX is the
// test's own, as a user's would be, and stays. Orvane itself still runs as it set itself up: on xcb, without OpenGL,
// and its pages with the web engine's features it asked for.
TEST(ChildEnvironmentTest, ProgramsOrvaneStartsGetTheEnvironmentItWasGiven)
{
    const QMap<QByteArray, QByteArray> given = environmentOf(u"/proc/self/environ"_qs);
    ASSERT_FALSE(given.isEmpty());
    qputenv("ORVANE_TEST_MARKER", "given");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        QFile opener(folder.filePath(u"xdg-open"_qs));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nout=\"${1#file://}\"\nenv -0 > \"$out.part\" && mv \"$out.part\" \"$out\"\n");
        opener.close();
        ASSERT_TRUE(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const auto expectTheGivenEnvironment = [&](const QStringList& written) {
        for (const QString& file : written) {
            SCOPED_TRACE(qPrintable(file));
            const QMap<QByteArray, QByteArray> printed = environmentOf(file);
            EXPECT_EQ(printed.value("ORVANE_TEST_MARKER"), "given");
            for (const char* name : kOwnVariables) {
                SCOPED_TRACE(name);
                if (qstrcmp(name, "QTWEBENGINE_DISABLE_SANDBOX") == 0)
                    EXPECT_EQ(printed.value(name), "1");
                else if (given.contains(name))
                    EXPECT_EQ(printed.value(name), given.value(name));
                else
                    EXPECT_FALSE(printed.contains(name)) << printed.value(name).constData();
            }
        }
    };

    {
        SCOPED_TRACE("before the web engine starts");
        expectTheGivenEnvironment(startChildren(folder, u"before"_qs));
    }
    QWebEnginePage page(EditorWebEngine::profile());
    {
        SCOPED_TRACE("after the web engine started");
        expectTheGivenEnvironment(startChildren(folder, u"after"_qs));
    }

    EXPECT_EQ(QGuiApplication::platformName(), u"xcb"_qs);
    if (!given.contains("QT_XCB_GL_INTEGRATION")) {
        // The platform plugin kept "none": no OpenGL context (and no driver loaded) in this process.
        QOpenGLContext context;
        EXPECT_FALSE(context.create());
    }
    page.setHtml(u"<!doctype html><body></body>"_qs);
    ASSERT_TRUE(editortest::waitFor([&] { return evaluate(page, u"document.readyState"_qs) == u"complete"_qs; }));
    EXPECT_TRUE(evaluate(page, u"CSS.supports('selector(:has(a))') && typeof CSS.highlights === 'object'"_qs).toBool());
}
