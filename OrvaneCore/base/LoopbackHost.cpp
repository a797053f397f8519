/*
 * Decides from the host's text alone, with no name lookup, whether it means this machine.
 */
#include "LoopbackHost.h"

#include <QHostAddress>

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QStringView literal(host);
    // QHostAddress parses no brackets, so "[::1]" is cut to "::1".
    if (literal.size() > 2 && literal.startsWith(u'[') && literal.endsWith(u']'))
        literal = literal.sliced(1, literal.size() - 2);
    const QHostAddress address(literal.toString());
    return !address.isNull() && address.isLoopback();
}
