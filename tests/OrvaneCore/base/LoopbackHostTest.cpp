/*
 * Checks which host strings isLoopbackHost() accepts: a table of bare hosts, then hosts that QUrl
 * takes out of whole URLs. A host must match as a whole, so a longer name that merely starts or
 * ends like a loopback host is refused.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "base/LoopbackHost.h"

namespace
{

struct HostCase
{
    // gtest takes this as the test's name suffix, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    const char* host;
    bool loopback;
};

// gtest finds this overload through the namespace of HostCase; without it a failing case prints as
// raw bytes.
void PrintTo(const HostCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoopbackHosts : public testing::TestWithParam<HostCase>
{ };

TEST_P(LoopbackHosts, Table)
{
    EXPECT_EQ(isLoopbackHost(QString::fromUtf8(GetParam().host)), GetParam().loopback) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoopbackHosts,
    testing::Values(HostCase { "Localhost", "localhost", true }, HostCase { "LocalhostInCapitals", "LOCALHOST", true },
        HostCase { "Ipv4Loopback", "127.0.0.1", true }, HostCase { "AnyAddressOfTheLoopbackNet", "127.12.34.56", true },
        HostCase { "Ipv6Loopback", "::1", true }, HostCase { "Ipv6LoopbackInBrackets", "[::1]", true },
        HostCase { "LocalhostWithTheRootDot", "localhost.", false },
        HostCase { "UnspecifiedAddress", "0.0.0.0", false }, HostCase { "UnspecifiedIpv6Address", "::", false },
        HostCase { "NameEndingInLocalhost", "evil-localhost.com", false },
        HostCase { "LocalhostAsASubdomain", "localhost.evil.com", false },
        HostCase { "LoopbackAddressAsASubdomain", "127.0.0.1.evil.com", false },
        HostCase { "OtherAddress", "192.168.1.10", false }, HostCase { "EmptyBrackets", "[]", false },
        HostCase { "Empty", "", false }),
    [](const auto& info) { return std::string(info.param.name); });

// What a URL's host part gives for the forms a user may type.
TEST(LoopbackHosts, UrlHostParts)
{
    EXPECT_TRUE(isLoopbackHost(QUrl(QStringLiteral("http://[::1]:8080/x")).host()));
    EXPECT_TRUE(isLoopbackHost(QUrl(QStringLiteral("http://LocalHost:8080/x")).host()));
    EXPECT_FALSE(isLoopbackHost(QUrl(QStringLiteral("http://localhost.evil.com/x")).host()));
    // Text before the @ is user information, so the host is evil.com.
    EXPECT_FALSE(isLoopbackHost(QUrl(QStringLiteral("http://127.0.0.1@evil.com/x")).host()));
}

} // namespace
