#pragma once

// The main window polling the simulated interface through the real USB path:
// CHidPort on hidapi's hidraw backend and a umockdev hidraw node, with the
// application's task runner on a worker thread of its own.

#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"

#include "EventLoopHelpers.h"
#include "HidTestbed.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

class DevicePollFixture : public ::testing::Test {
protected:
    static constexpr int kPollMs = 100;
    static constexpr int kRecoveryMs = 300;
    static constexpr int kBackgroundMs = 200;
    // Generous: CI runs these under heavy parallel load.
    static constexpr int kPatienceMs = 60000;

    static bool Eventually(const std::function<bool()>& cond) { return RunEventLoopUntil(cond, kPatienceMs); }

    void SetUp() override
    {
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        // 07-123456-ABCD, shown as QV7 123 456.
        device.Update([](sim::DeviceData& d) { d.serial = {0x07, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}; });
        bed = std::make_unique<sim::HidTestbed>(device);
        wxGetApp().StartWorker();
        frame = new MainFrame("QV-734wifi Config Utility", wxSize(600, 600));
        frame->SetPollPeriods(kPollMs, kRecoveryMs, kBackgroundMs);
    }
    void TearDown() override
    {
        if (IsSkipped() || !frame)
            return;
        // The worker ends first and its last completion runs while the window exists.
        Runner().queue.Post(nullptr);
        EXPECT_TRUE(RunEventLoopUntil([] { return wxGetApp().TaskRunner().IsCancelled(); }, 30000));
        wxGetApp().EndWorker();
        wxTheApp->ProcessPendingEvents();
        frame->Shutdown();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    static CTaskRunner& Runner() { return wxGetApp().TaskRunner(); }

    // The value label beside the caption text in its grid row.
    wxStaticText* ValueOf(const wxString& caption) const { return Following(Caption(caption)); }
    // The network status label, which follows the LAN box's note.
    wxStaticText* NetworkStatus() const
    {
        return Following(Caption("This section shows all the QV-734wifi devices that are accessible on the "
                                 "network that this computer is connected to."));
    }
    wxString Label(const wxString& caption) const { return ValueOf(caption)->GetLabel(); }
    wxString Serial() const { return Label("Serial Number"); }

    bool Enabled(int id) const { return frame->FindWindow(id)->IsEnabled(); }

    // Shows the window and waits for the serial label to read text.
    bool ShowAndWaitForSerial(const wxString& text, int timeoutMs = kPatienceMs)
    {
        frame->Show();
        return WaitForSerial(text, timeoutMs);
    }
    bool WaitForSerial(const wxString& text, int timeoutMs = kPatienceMs)
    {
        return RunEventLoopUntil([&] { return Serial() == text; }, timeoutMs);
    }

    unsigned DeviceFrames(uint8_t channel, uint8_t code) const
    {
        unsigned count = 0;
        for (const auto& f : device.Record().frames)
            count += f.channel == channel && f.code == code;
        return count;
    }
    unsigned CardRequests(uint8_t op)
    {
        return device.WithCard([op](sim::SimCard& card) {
            unsigned count = 0;
            for (const auto& r : card.Requests())
                count += !r.empty() && r[0] == op;
            return count;
        });
    }
    // Waits for n more device opens (one per poll run).
    bool WaitForPolls(unsigned n, int timeoutMs = kPatienceMs)
    {
        const unsigned target = device.Opens() + n;
        return RunEventLoopUntil([&] { return device.Opens() >= target; }, timeoutMs);
    }

    mutable sim::Device device;
    std::unique_ptr<sim::HidTestbed> bed;
    MainFrame* frame = nullptr;

private:
    wxStaticText* Caption(const wxString& text) const
    {
        wxStaticText* found = nullptr;
        Visit(frame, [&](wxWindow* w) {
            auto* label = dynamic_cast<wxStaticText*>(w);
            // Wrapped texts carry line breaks in place of spaces.
            if (!found && label && Unwrapped(label->GetLabel()) == text)
                found = label;
        });
        EXPECT_NE(found, nullptr) << text;
        return found;
    }
    static wxString Unwrapped(wxString text)
    {
        text.Replace("\n", " ");
        return text;
    }
    static wxStaticText* Following(wxStaticText* caption)
    {
        if (!caption)
            return nullptr;
        wxSizer* sizer = caption->GetContainingSizer();
        const wxSizerItemList& items = sizer->GetChildren();
        for (auto it = items.begin(); it != items.end(); ++it)
            if ((*it)->GetWindow() == caption && std::next(it) != items.end())
                return dynamic_cast<wxStaticText*>((*std::next(it))->GetWindow());
        return nullptr;
    }
    template <class F> static void Visit(wxWindow* w, const F& f)
    {
        f(w);
        for (wxWindow* child : w->GetChildren())
            Visit(child, f);
    }
};
