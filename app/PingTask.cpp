#include "PingTask.h"

#include "AppInfo.h"
#include "Clock.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "Link.h"
#include "MainFrame.h"
#include "ServerSession.h"
#include "WiFiDiagnostics.h"

#include <wx/event.h>

#include <algorithm>

namespace {

constexpr int kPortTimeoutMs = 2000;
constexpr int kReplyMarginMs = 1000;

// What a ping whose reply never came looks like: not answered, timed out.
CPingReply NoAnswer()
{
    CPingReply reply;
    reply.bytes[8] = 0xFF;
    reply.bytes[9] = 0xFF;
    return reply;
}

} // namespace

int CPingTask::PortTimeoutFor(unsigned pingTimeoutMs)
{
    return std::max(kPortTimeoutMs, static_cast<int>(pingTimeoutMs) + kReplyMarginMs);
}

bool CPingTask::Run()
{
    try {
        CHidPort port;
        port.vendorId = kInterfaceVendorId;
        port.productId = kInterfaceProductId;
        port.Open();
        CLink link;
        link.SetPort(&port);
        port.SetTimeout(PortTimeoutFor(m_request.U16(CPingRequest::kTimeoutOffset)));
        RunPings(link);
        return true;
    } catch (kzrutil::Throwable& failure) {
        m_errorText = failure.getMessage();
    } catch (const std::exception& failure) {
        // Anything else must end the run with a completion too: the window
        // waits for it before it goes.
        m_errorText = wxString::FromUTF8(failure.what());
    }
    LogMessageText(m_errorText);
    return false;
}

void CPingTask::RunPings(CLink& link)
{
    m_sent = 0;
    m_maximum = 0;
    m_minimum = kNoMinimum;
    m_sum = 0;
    m_lost = 0;
    while (m_sent < m_count && !m_stop) {
        // A reply of another kind leaves the record untouched: it must not
        // pass for an answer.
        m_reply = NoAnswer();
        link.StartPing(m_request);
        link.ReadPingReply(m_reply);
        if (m_reply.Status() == CPingReply::kStatusAnswered) {
            m_maximum = std::max<uint32_t>(m_maximum, m_reply.SecondTime());
            m_minimum = std::min<uint32_t>(m_minimum, m_reply.Time());
            m_sum += m_reply.Time();
        } else {
            ++m_lost;
        }
        PostReplyEvent();
        ++m_sent;
        Clock().SleepMillis(m_request.U16(CPingRequest::kIntervalOffset));
    }
    const uint32_t answered = m_sent - m_lost;
    m_sum = answered ? m_sum / answered : 0;
}

void CPingTask::PostReplyEvent()
{
    auto* event = new wxCommandEvent(wxEVT_BUTTON, kReplyEventId);
    event->SetString(FormatIPv4(m_reply.Address()));
    event->SetInt(static_cast<int>(m_sent));
    event->SetExtraLong(m_reply.Time());
    // Tells this run's replies from those of another window's run.
    event->SetClientData(this);
    wxQueueEvent(m_eventTarget, event);
}

void CPingTask::OnSuccess()
{
    m_owner->OnPingFinished(true);
}

void CPingTask::OnFailure()
{
    m_owner->OnPingFinished(false);
}
