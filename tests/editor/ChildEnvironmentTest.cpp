#include <memory>
#include <optional>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "editor/EditorWebEngine.h"

namespace
{

// The environment a child printed with `env`, one "NAME=value" line each.
QMap<QString, QString> printedEnvironment(const QString& path)
{
    QFile file(path);
    QMap<QString, QString> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype at = line.indexOf('=');
        if (at > 0)
            values.insert(QString::fromLocal8Bit(line.left(at)), QString::fromLocal8Bit(line.mid(at + 1)));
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

} // namespace

// The test's main ran prepare() on xcb, as main() does: QT_XCB_GL_INTEGRATION and the pages' Chromium flags are
// Orvane's own, QTWEBENGINE_DISABLE_SANDBOX the test's. A program started directly (the sound settings) and one
// opened through the desktop (xdg-open) get the environment as given; the web engine still gets its flags.
TEST(ChildEnvironmentTest, ProgramsOrvaneStartsGetTheEnvironmentItWasGiven)
{
    ASSERT_EQ(qgetenv("QT_XCB_GL_INTEGRATION"), "none");
    ASSERT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("HighlightAPI"));
    qputenv("ORVANE_TEST_MARKER", "given");
    EditorWebEngine::giveBackEnvironment();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString opener = folder.filePath(QStringLiteral("xdg-open"));
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nenv > \"$(dirname \"$0\")/opened.env\"\n");
    }
    QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + path);
    ASSERT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(folder.path())));
    qputenv("PATH", path);
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("env > \"$0\""), folder.filePath(u"started.env"_qs) }));

    for (const QString& name : { u"opened.env"_qs, u"started.env"_qs }) {
        SCOPED_TRACE(qPrintable(name));
        ASSERT_TRUE(editortest::waitFor(
            [&] { return printedEnvironment(folder.filePath(name)).contains(u"ORVANE_TEST_MARKER"_qs); }));
        const QMap<QString, QString> printed = printedEnvironment(folder.filePath(name));
        EXPECT_EQ(printed.value(u"ORVANE_TEST_MARKER"_qs), u"given"_qs);
        EXPECT_FALSE(printed.contains(u"QT_XCB_GL_INTEGRATION"_qs))
            << qPrintable(printed.value(u"QT_XCB_GL_INTEGRATION"_qs));
        EXPECT_FALSE(printed.contains(u"QTWEBENGINE_CHROMIUM_FLAGS"_qs))
            << qPrintable(printed.value(u"QTWEBENGINE_CHROMIUM_FLAGS"_qs));
        EXPECT_EQ(printed.value(u"QTWEBENGINE_DISABLE_SANDBOX"_qs), u"1"_qs);
    }

    // The first profile takes the flags: :has() and the custom highlights are there, and the variables are gone
    // again afterwards.
    QWebEnginePage page(EditorWebEngine::profile());
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
    page.setHtml(u"<!doctype html><body></body>"_qs);
    ASSERT_TRUE(editortest::waitFor([&] { return evaluate(page, u"document.readyState"_qs) == u"complete"_qs; }));
    EXPECT_EQ(evaluate(page, u"CSS.supports('selector(:has(a))') && typeof CSS.highlights === 'object'"_qs), true);
}
