/*
 * Adds two HTML tags for wxHtml windows: MYBUTTON places a button, and PROGRESS places a
 * CTPSWidget gauge. FillHandlersTable registers both handlers with each window parser. Numeric
 * attributes go through NumberParam with defaults. A button keeps its URL as client data, and a
 * click is turned into a link event on the hosting window.
 */
#include "ModuleButtonTag.h"

#include "TPSWidget.h"

#include <wx/button.h>
#include <wx/clntdata.h>
#include <wx/html/htmlwin.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kDefaultMax = 10;
constexpr int kGaugeWidth = 200;
constexpr int kGaugeHeight = 30;

// Reads a number the way "%i" does (decimal, 0x hexadecimal, leading-0
// octal, trailing text ignored); fallback when it does not begin with one.
// Out-of-range numbers, undefined for "%i", are clamped.
int NumberParam(const wxHtmlTag& tag, const char* name, int fallback)
{
    if (!tag.HasParam(name))
        return fallback;
    const std::string text = tag.GetParam(name).utf8_string();
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 makes strtoll accept prefixes: "0x1F" gives 31, "010" gives 8, and "12px" gives 12.
    const long long value = std::strtoll(begin, &end, 0);
    if (end == begin)
        return fallback;
    // On overflow, strtoll saturates with ERANGE. Both that case and any value outside int clamp,
    // so "3000000000" gives INT_MAX.
    if (value > INT_MAX || (errno == ERANGE && value > 0))
        return INT_MAX;
    if (value < INT_MIN || (errno == ERANGE && value < 0))
        return INT_MIN;
    return static_cast<int>(value);
}

wxWindow* HtmlWindowOf(wxHtmlWinParser* parser)
{
    wxHtmlWindowInterface* window = parser ? parser->GetWindowInterface() : nullptr;
    return window ? window->GetHTMLWindow() : nullptr;
}

void InsertWidget(wxHtmlWinParser* parser, wxWindow* widget)
{
    // Wraps the widget in a widget cell in the parser's current container, so it flows with the
    // surrounding text.
    parser->GetContainer()->InsertCell(new wxHtmlWidgetCell(widget, 0));
}

} // namespace

void LinkHtmlTagModule()
{
}

wxIMPLEMENT_DYNAMIC_CLASS(wxHTML_ModuleButtonTag, wxHtmlTagsModule);

void wxHTML_ModuleButtonTag::FillHandlersTable(wxHtmlWinParser* parser)
{
    parser->AddTagHandler(new wxHTML_Handler_MYBUTTON);
    parser->AddTagHandler(new wxHTML_Handler_PROGRESS);
}

bool wxHTML_Handler_MYBUTTON::HandleTag(const wxHtmlTag& tag)
{
    // A parser without a window (printing, measuring) has nowhere to put one.
    wxWindow* parent = HtmlWindowOf(m_WParser);
    if (!parent)
        return false;
    const int id = NumberParam(tag, "ID", wxID_ANY);
    const int width = NumberParam(tag, "WIDTH", -1);
    const int height = NumberParam(tag, "HEIGHT", -1);
    const wxString url = tag.GetParam("URL");
    const wxString name = tag.GetParam("NAME");

    auto* button = new wxButton(parent, id, name, wxPoint(0, 0), wxDefaultSize, 0, wxDefaultValidator, "button");
    button->SetForegroundColour(wxColour(0, 0, 0, wxALPHA_OPAQUE));
    // A width or height of -1, the default, keeps the button's natural size in that direction.
    if (width >= 0)
        button->SetSize(wxSize(width, button->GetSize().y));
    if (height >= 0)
        button->SetSize(wxSize(button->GetSize().x, height));
    // The button takes ownership of the client data. An empty URL makes ClickAddress fall back to
    // a mybutton address.
    button->SetClientObject(new wxStringClientData(url));
    button->Bind(wxEVT_BUTTON, &wxHTML_Handler_MYBUTTON::OnButtonClicked, this, button->GetId());
    InsertWidget(m_WParser, button);
    // Returning false leaves any content between the tags to the parser.
    return false;
}

wxString wxHTML_Handler_MYBUTTON::ClickAddress(const wxButton& button)
{
    const auto* url = dynamic_cast<const wxStringClientData*>(button.GetClientObject());
    if (url && !url->GetData().empty())
        return url->GetData();
    return wxString::Format("mybutton://%d", button.GetId());
}

void wxHTML_Handler_MYBUTTON::OnButtonClicked(wxCommandEvent& event)
{
    auto* button = dynamic_cast<wxButton*>(event.GetEventObject());
    wxWindow* html = button ? button->GetParent() : nullptr;
    if (!html)
        return;
    // The click reaches the HTML window as an ordinary link event, so the window's link handling
    // treats buttons and links alike.
    const wxHtmlLinkInfo link(ClickAddress(*button), wxEmptyString);
    wxHtmlLinkEvent linkEvent(html->GetId(), link);
    linkEvent.SetEventObject(button);
    html->GetEventHandler()->ProcessEvent(linkEvent);
}

bool wxHTML_Handler_PROGRESS::HandleTag(const wxHtmlTag& tag)
{
    wxWindow* parent = HtmlWindowOf(m_WParser);
    if (!parent)
        return false;
    const int id = NumberParam(tag, "ID", wxID_ANY);
    const int max = NumberParam(tag, "MAX", kDefaultMax);
    const int pos = NumberParam(tag, "POS", 0);

    auto* gauge = new CTPSWidget(parent, id, wxDefaultPosition, wxSize(kGaugeWidth, kGaugeHeight));
    gauge->SetDivisor(1.0f);
    // The range comes from MAX (10 when absent), and the value comes from POS (0 when absent).
    gauge->SetRange(max);
    gauge->SetValue(pos);
    gauge->SetMarks(false);
    InsertWidget(m_WParser, gauge);
    return false;
}
