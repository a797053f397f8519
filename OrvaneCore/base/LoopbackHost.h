#pragma once

#include <QString>

/// Whether `host` (a URL's host part, as QUrl::host() gives it, or an IPv6 literal in brackets) names this machine:
/// "localhost" in any case, or a loopback address (127.0.0.0/8, ::1). Plain http may carry a secret only to such a
/// host. Nothing else counts: not "localhost." (a name the resolver may send elsewhere), not 0.0.0.0 (the
/// unspecified address, which no endpoint should name), not a name that merely holds "localhost" or "127.0.0.1".
bool isLoopbackHost(const QString& host);
