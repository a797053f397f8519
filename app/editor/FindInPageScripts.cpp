/*
 * Builds each script as text: called() reads a function expression from the resources and appends
 * its argument list, and the public methods choose file and argument.
 */
#include "editor/FindInPageScripts.h"

#include <QFile>

#include "notes/BridgeCommandToJS.h"

QString FindInPageScripts::called(const QString& name, const QString& arguments)
{
    QFile file(u":/editor-scripts/"_qs + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // For the query cat the file's text is followed by ("cat"); without arguments it ends in ().
    return QString::fromUtf8(file.readAll()).trimmed() + u'(' + arguments + u')';
}

QString FindInPageScripts::style()
{
    return called(QStringLiteral("findStyle.js"), QString());
}

QString FindInPageScripts::find(const QString& query)
{
    return called(QStringLiteral("find.js"), BridgeCommandToJS::stringLiteral(query));
}

QString FindInPageScripts::next()
{
    return called(QStringLiteral("findNext.js"), QString());
}

QString FindInPageScripts::previous()
{
    return called(QStringLiteral("findPrevious.js"), QString());
}

QString FindInPageScripts::clear()
{
    return called(QStringLiteral("findClear.js"), QString());
}
