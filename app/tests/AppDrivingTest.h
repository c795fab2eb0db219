#pragma once

#include "GuiTestHelpers.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"

#include <gtest/gtest.h>

// Tests that run the real start-up in this process end it through the tray
// icon's exit; every test is its own process with its own home.
class AppDrivingTest : public ::testing::Test {
protected:
    static constexpr const char* kMainTitle = "QV-734wifi Config Utility V2606.1";

    void SetUp() override { QV_SKIP_IF_APP_ALREADY_DRIVEN(); }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        if (CTrayIcon* tray = wxGetApp().TrayIcon())
            tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return AppEnded(); }));
    }
    static bool AppEnded() { return !wxGetApp().TrayIcon() && !FindTopLevelByTitle(kMainTitle); }
};
