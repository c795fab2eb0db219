// The poll with the test LAN in the namespace: the PC counts as connected.
#include "DevicePollFixture.h"

TEST_F(DevicePollFixture, ConnectedPcLeavesTheNetworkStatusEmpty)
{
    NetworkStatus()->SetLabel("stale");
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    EXPECT_EQ(NetworkStatus()->GetLabel(), "");
}
