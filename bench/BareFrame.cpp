// bare_frame: the smallest program of the utility's toolkit that shows a
// top-level window, for start-up time and idle cost beside the utility's.
// SIGTERM ends it (the default action).

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/panel.h>

namespace {

class BareFrameApp : public wxApp {
public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Bare toolkit frame");
        new wxPanel(frame);
        frame->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(BareFrameApp);
