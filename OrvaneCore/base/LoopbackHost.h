#pragma once

#include <QString>

/// Whether `host` (a URL's host part) names this machine: "localhost" in any case, or a loopback address. Plain
/// http may carry a secret only to such a host.
bool isLoopbackHost(const QString& host);
