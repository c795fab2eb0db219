// Run with the test LAN in the namespace: a veth pair with 192.168.77.2/24.
#include "platform/NetworkStatus.h"

#include <gtest/gtest.h>

TEST(NetworkStatusLanTest, InterfaceUpAndRunningWithAnAddressIsANetwork)
{
    EXPECT_TRUE(IsNetworkAlive());
}
