#include "base/SharedInstance.h"

#include <optional>

#include <gtest/gtest.h>

namespace
{

class Service : public SharedInstance<Service>
{ };

TEST(SharedInstance, InstalledWhileTheInstallerExists)
{
    Service first;
    Service second;
    EXPECT_FALSE(Service::hasShared());
    {
        const Service::Installer installed(first);
        EXPECT_TRUE(Service::hasShared());
        EXPECT_EQ(&Service::shared(), &first);
    }
    EXPECT_FALSE(Service::hasShared());
    // The composition root of the next test (or run) installs its own.
    const Service::Installer installed(second);
    EXPECT_EQ(&Service::shared(), &second);
}

} // namespace
