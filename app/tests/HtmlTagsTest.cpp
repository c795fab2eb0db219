/*
 * Tests how HTML pages embed controls: a mybutton tag becomes a wxButton and a progress tag
 * becomes a CTPSWidget gauge, in a CHtmlDialog or in any wxHtmlWindow. HtmlTagsTest builds a
 * dialog for each test and records every link-click href that the html window reports. It finds
 * the embedded controls among the window's shown children, and Click delivers a button event
 * straight to the button, so no real input is needed. CGaugePicture draws a gauge into a white
 * bitmap and reads pixels back as CSS colour strings, which GaugeDrawingTest compares with the
 * bar, mark and background colours. Each fixture destroys its window in TearDown and runs the
 * event loop until no top-level window is left.
 */
#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "ModuleButtonTag.h"
#include "Screenshot.h"
#include "TPSWidget.h"
#include "RecordingBrowser.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/module.h>

#include <climits>
#include <vector>

namespace {

class HtmlTagsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dialog = new CHtmlDialog(nullptr, "Tags", wxSize(400, 300));
        m_dialog->Bind(
            wxEVT_HTML_LINK_CLICKED,
            [this](wxHtmlLinkEvent& event) {
                m_links.push_back(event.GetLinkInfo().GetHref());
                // Skip lets the dialog's own link handling run after the href is recorded;
                // AButtonClickFollowsTheDialogsLinkRule relies on this to see the browser opened.
                event.Skip();
            },
            CHtmlDialog::ID_HTML_WINDOW);
    }
    void TearDown() override
    {
        // Destroy only schedules the deletion of a top-level window, so the event loop must run
        // until the list of top-level windows is empty.
        m_dialog->Destroy();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    // Only shown children count, because the windows of a replaced page are hidden at once but
    // destroyed later; with T as wxWindow every shown child is returned.
    template <typename T> std::vector<T*> Children() const
    {
        std::vector<T*> found;
        for (wxWindow* child : m_dialog->HtmlWindow()->GetChildren())
            if (auto* t = dynamic_cast<T*>(child))
                if (t->IsShown())
                    found.push_back(t);
        return found;
    }
    // Reports a failure unless exactly one match exists, but still returns the first match, or
    // nullptr when there is none, so callers check the result before using it.
    template <typename T> T* OnlyChild() const
    {
        const std::vector<T*> found = Children<T>();
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found.front();
    }
    static void Click(wxButton* button)
    {
        // The event is processed synchronously by the button's handler chain, so any link event it
        // raises is already in m_links when Click returns.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    CHtmlDialog* m_dialog = nullptr;
    // Hrefs of the link clicks in order; tests clear it between steps.
    std::vector<wxString> m_links;
};

TEST_F(HtmlTagsTest, TheModuleIsRegisteredFromTheApplicationLibrary)
{
    // The tag module must be found by class name through wx's class info and derive from
    // wxHtmlTagsModule, which is how wx adds HTML tag handlers.
    const wxClassInfo* info = wxClassInfo::FindClass("wxHTML_ModuleButtonTag");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsKindOf(wxCLASSINFO(wxHtmlTagsModule)));
    // Every html window of the program knows the tags, not only the dialogs.
    wxFrame frame(nullptr, wxID_ANY, "plain");
    // A plain wxHtmlWindow with no dialog must still turn both tags into child windows.
    auto* html = new wxHtmlWindow(&frame, wxID_ANY);
    html->SetPage("<mybutton id=7 name='x'></mybutton><progress pos=1>");
    int buttons = 0, gauges = 0;
    for (wxWindow* child : html->GetChildren()) {
        buttons += dynamic_cast<wxButton*>(child) != nullptr;
        gauges += dynamic_cast<CTPSWidget*>(child) != nullptr;
    }
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(gauges, 1);
}

TEST_F(HtmlTagsTest, ButtonWithoutUrlReportsItsIdentifierAndWithOneItsUrl)
{
    m_dialog->SetHtml("<p><MyButton ID=2000 NAME=\"Update now\"></MyButton></p>");
    wxButton* button = OnlyChild<wxButton>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetId(), 2000);
    EXPECT_EQ(button->GetLabel(), "Update now");
    EXPECT_EQ(button->GetName(), "button");
    EXPECT_EQ(button->GetForegroundColour(), wxColour(0, 0, 0));
    Click(button);
    EXPECT_EQ(m_links, std::vector<wxString>({"mybutton://2000"}));

    m_links.clear();
    // Tag and attribute names match whatever their case, and an unclosed tag still makes a button.
    m_dialog->SetHtml("<mybutton id=2000 url='appevt:fwupdate' name=Go>");
    Click(OnlyChild<wxButton>());
    EXPECT_EQ(m_links, std::vector<wxString>({"appevt:fwupdate"}));
}

TEST_F(HtmlTagsTest, AButtonClickFollowsTheDialogsLinkRule)
{
    CRecordingBrowser browser;
    m_dialog->SetHtml("<mybutton id=1 url='https://www.example.com/notes'><mybutton id=2000>");
    for (wxButton* button : Children<wxButton>())
        Click(button);
    EXPECT_EQ(m_links, std::vector<wxString>({"https://www.example.com/notes", "mybutton://2000"}));
    EXPECT_EQ(browser.opened, std::vector<wxString>({"https://www.example.com/notes"}));
}

TEST_F(HtmlTagsTest, ButtonSizes)
{
    // A hidden plain button with the same label gives the natural size that the tag's button
    // should have when no size is given.
    wxButton reference(m_dialog, wxID_ANY, "Label");
    const wxSize natural = reference.GetSize();
    reference.Hide();
    // Zero is a valid size; a non-numeric or negative value falls back to the natural size, and
    // 0x50 is read as hex, giving 80.
    const struct {
        const char* attributes;
        wxSize size;
    } cases[] = {
        {"", natural},
        {"width=0", wxSize(0, natural.y)},
        {"width=120 height=40", wxSize(120, 40)},
        {"height=0", wxSize(natural.x, 0)},
        {"width=wide height=-3", natural},
        {"width=0x50", wxSize(80, natural.y)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        m_dialog->SetHtml(wxString::Format("<mybutton id=5 name=Label %s>", c.attributes));
        wxButton* button = OnlyChild<wxButton>();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetSize(), c.size);
    }
}

TEST_F(HtmlTagsTest, NumbersReadLikePercentI)
{
    // Identifiers parse like %i: 0x7D0 is hex, 03720 is octal for 2000, trailing text is ignored
    // and a leading space is skipped; unparsable or empty text leaves the toolkit to pick a
    // negative identifier.
    const struct {
        const char* id;
        int expected; // wxID_ANY: the toolkit picks one
    } cases[] = {
        {"2000", 2000}, {"0x7D0", 2000}, {"03720", 2000}, {"2000abc", 2000}, {" 2000", 2000},
        {"abc", wxID_ANY}, {"", wxID_ANY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        m_dialog->SetHtml(wxString::Format("<mybutton id='%s'>", c.id));
        wxButton* button = OnlyChild<wxButton>();
        ASSERT_NE(button, nullptr);
        if (c.expected == wxID_ANY)
            EXPECT_LT(button->GetId(), 0) << "an identifier of the toolkit's own";
        else
            EXPECT_EQ(button->GetId(), c.expected);
        m_links.clear();
        Click(button);
        // The link carries whatever identifier the button ended up with, including one the toolkit
        // chose.
        EXPECT_EQ(m_links, std::vector<wxString>({wxString::Format("mybutton://%d", button->GetId())}));
    }
    // A tag with no id attribute at all also gets an identifier from the toolkit.
    m_dialog->SetHtml("<mybutton>");
    EXPECT_LT(OnlyChild<wxButton>()->GetId(), 0);
}

TEST_F(HtmlTagsTest, ProgressTagMakesAGaugeWithoutMarks)
{
    // The defaults are max 10 and pos 0; 0x10 and 010 read as 16 and 8, words fall back to the
    // defaults, and values beyond int clamp to INT_MAX and INT_MIN.
    const struct {
        const char* attributes;
        int id, max, pos;
    } cases[] = {
        {"", wxID_ANY, 10, 0},
        {"id=77 max=40 pos=12", 77, 40, 12},
        {"MAX=0x10 POS=010", wxID_ANY, 16, 8},
        {"max=lots pos=some", wxID_ANY, 10, 0},
        {"max=99999999999 pos=-99999999999", wxID_ANY, INT_MAX, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        m_dialog->SetHtml(wxString::Format("<p>Sending<br><progress %s></p>", c.attributes));
        CTPSWidget* gauge = OnlyChild<CTPSWidget>();
        ASSERT_NE(gauge, nullptr);
        if (c.id == wxID_ANY)
            EXPECT_LT(gauge->GetId(), 0);
        else
            EXPECT_EQ(gauge->GetId(), c.id);
        EXPECT_EQ(gauge->GetHighMark(), c.max);
        EXPECT_EQ(gauge->GetValue(), c.pos);
        // Each gauge made from the tag has low mark 0, divisor 1, no marks, a fixed 200 by 30 size
        // and a simple border, and it blocks its events from reaching parents.
        EXPECT_EQ(gauge->GetLowMark(), 0);
        EXPECT_EQ(gauge->GetDivisor(), 1.0f);
        EXPECT_FALSE(gauge->HasMarks());
        EXPECT_EQ(gauge->GetSize(), wxSize(200, 30));
        EXPECT_EQ(gauge->GetName(), "panel");
        EXPECT_TRUE(gauge->HasFlag(wxBORDER_SIMPLE));
        EXPECT_TRUE(gauge->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    }
}

TEST_F(HtmlTagsTest, WindowsOfAReplacedPageGo)
{
    m_dialog->SetHtml("<mybutton id=2000><progress>");
    wxButton* button = OnlyChild<wxButton>();
    // The page is replaced from the button's own click, as the update dialog does.
    m_dialog->Bind(
        wxEVT_HTML_LINK_CLICKED, [this](wxHtmlLinkEvent&) { m_dialog->SetHtml("<p>next page</p>"); },
        CHtmlDialog::ID_HTML_WINDOW);
    // The page is replaced inside the button's own click handler, so the button cannot be deleted
    // there: the old windows must be hidden at once and destroyed later from the event loop.
    Click(button);
    EXPECT_TRUE(Children<wxWindow>().empty()) << "hidden at once";
    EXPECT_EQ(m_dialog->HtmlWindow()->GetChildren().size(), 2u) << "destroyed once the click has been handled";
    EXPECT_TRUE(RunEventLoopUntil([&] { return m_dialog->HtmlWindow()->GetChildren().empty(); }));
}

TEST_F(HtmlTagsTest, ScreenshotOfAPageWithAButtonAndAGauge)
{
    m_dialog->SetHtml("<html><body><p><b>A new firmware is available.</b></p>"
                      "<p><mybutton id=2000 name='Update'></mybutton></p>"
                      "<p>Sending image.bin<br><progress max=10 pos=3></p></body></html>");
    // The dialog must be shown on screen for the screenshot to capture real drawing.
    m_dialog->Move(50, 50);
    m_dialog->Show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_dialog->IsShownOnScreen(); }));
    ASSERT_NE(OnlyChild<wxButton>(), nullptr);
    ASSERT_NE(OnlyChild<CTPSWidget>(), nullptr);
    SaveScreenshot(m_dialog, "page-with-button-and-gauge");
}

// The gauge drawn into a bitmap, read back pixel by pixel.
class CGaugePicture {
public:
    // The bitmap is bitmapWidth wide when that is given, otherwise width, so a gauge can be drawn
    // with width 0 while 200 columns are still inspected.
    CGaugePicture(const CTPSWidget& gauge, int width, int bitmapWidth = 0)
        : m_bitmap(bitmapWidth ? bitmapWidth : width, 30, 24)
    {
        wxMemoryDC dc(m_bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        gauge.Draw(dc, width);
        // The bitmap is released from the DC before it is converted to an image.
        dc.SelectObject(wxNullBitmap);
        m_image = m_bitmap.ConvertToImage();
    }
    std::string At(int x, int y) const
    {
        // Colours come back as CSS rgb() strings, the same form as kGreen, kMark and kWhite.
        return wxColour(m_image.GetRed(x, y), m_image.GetGreen(x, y), m_image.GetBlue(x, y))
            .GetAsString(wxC2S_CSS_SYNTAX)
            .utf8_string();
    }
    // How many columns of row y have the colour.
    int Count(int y, const std::string& colour) const
    {
        int n = 0;
        for (int x = 0; x < m_image.GetWidth(); ++x)
            n += At(x, y) == colour;
        return n;
    }
    // The first column of row y without the colour.
    int RunOf(int y, const std::string& colour) const
    {
        int x = 0;
        // For a 5-pixel bar this gives 5; a row made entirely of the colour gives the image width.
        while (x < m_image.GetWidth() && At(x, y) == colour)
            ++x;
        return x;
    }

private:
    wxBitmap m_bitmap;
    wxImage m_image;
};

// The colour the gauge paints its bar in, the colour of its marks, and the cleared background.
const std::string kGreen = "rgb(0, 255, 0)";
const std::string kMark = "rgb(90, 80, 60)";
const std::string kWhite = "rgb(255, 255, 255)";

class GaugeDrawingTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = new wxFrame(nullptr, wxID_ANY, "gauge"); }
    void TearDown() override
    {
        m_frame->Destroy();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }
    // Gauges are children of the frame, so destroying the frame in TearDown also frees any gauge a
    // test left behind.
    CTPSWidget* Gauge() { return new CTPSWidget(m_frame, wxID_ANY, wxDefaultPosition, wxSize(200, 30)); }
    wxFrame* m_frame = nullptr;
};

TEST_F(GaugeDrawingTest, DefaultWidgetHasAFivePixelBarAndThreeMarks)
{
    CTPSWidget* gauge = Gauge();
    EXPECT_EQ(gauge->GetValue(), 0);
    EXPECT_EQ(gauge->GetLowMark(), 16);
    EXPECT_EQ(gauge->GetHighMark(), 20);
    EXPECT_EQ(gauge->GetDivisor(), 2.0f);
    EXPECT_TRUE(gauge->HasMarks());
    const CGaugePicture picture(*gauge, 200);
    EXPECT_EQ(picture.RunOf(15, kGreen), 5);
    for (int y : {0, 15, 29}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(picture.At(80, y), kMark);
        EXPECT_EQ(picture.At(100, y), kMark);
        // Rows 0 to 5 also cross the short mark at column 90, so they hold three mark pixels and
        // the lower rows two.
        EXPECT_EQ(picture.Count(y, kMark), 2 + (y < 6));
    }
    EXPECT_EQ(picture.At(90, 0), kMark);
    EXPECT_EQ(picture.At(90, 5), kMark);
    EXPECT_EQ(picture.At(90, 6), kWhite);
}

TEST_F(GaugeDrawingTest, BarWidthsOfTheProgressTag)
{
    // With divisor 1 the bar is pos / max of 200 pixels, so 3 of 10 gives 60. It never drops below
    // 5 pixels (pos 0 or negative, max 0 or negative, 1 of 1000 giving 0.2) and never exceeds 200
    // (pos above max, INT_MAX).
    const struct {
        int max, pos, bar;
    } cases[] = {
        {10, 3, 60}, {10, 0, 5}, {10, 10, 200}, {10, -4, 5}, {0, 0, 5}, {0, 7, 5}, {10, 15, 200},
        {0, INT_MAX, 5}, {10, INT_MAX, 200}, {INT_MAX, INT_MAX, 200}, {-10, 3, 5}, {1000, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.max << " pos " << c.pos);
        CTPSWidget* gauge = Gauge();
        gauge->SetDivisor(1.0f);
        gauge->SetRange(c.max);
        gauge->SetValue(c.pos);
        gauge->SetMarks(false);
        const CGaugePicture picture(*gauge, 200);
        for (int y : {0, 15, 29})
            EXPECT_EQ(picture.RunOf(y, kGreen), c.bar) << "row " << y;
        EXPECT_EQ(picture.Count(15, kMark), 0);
        // Destroying each gauge keeps the frame's children from piling up across cases.
        gauge->Destroy();
    }
}

TEST_F(GaugeDrawingTest, AScaleThatIsNotFiniteDrawsNoMarksAndTheMinimalBar)
{
    for (int value : {0, 5, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(value);
        CTPSWidget* gauge = Gauge();
        gauge->SetRange(0); // the marks stay on
        gauge->SetValue(value);
        for (int width : {200, 0}) { // 200 / 0 is infinite, 0 / 0 not a number
            SCOPED_TRACE(width);
            // The bitmap stays 200 wide even when the drawing width is 0, so the 5-pixel minimum
            // bar can still be measured.
            const CGaugePicture picture(*gauge, width, 200);
            EXPECT_EQ(picture.RunOf(15, kGreen), 5);
            for (int y : {3, 15})
                EXPECT_EQ(picture.Count(y, kMark), 0);
        }
        gauge->Destroy();
    }
}

} // namespace
