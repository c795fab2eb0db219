/*
 * Maps scenario names to request handlers for the local update server, and lists the names with
 * descriptions in ServerScenarios. Each handler is built from canned replies: some return the same
 * reply every time, others choose by request type. An unknown name gives an empty handler. The
 * helpers at the end return strings that some scenarios send, so tests can compare against them.
 */
#include "Scenarios.h"

#include "DemoScenario.h"
#include "ScenarioReplies.h"

namespace {

using Request = lumorarpc::pbRequest;
using Response = lumorarpc::pbResponse;

const char* const kUpToDate = "<html><body><p>Your QV-734wifi is up to date.</p></body></html>";

// A first request, whatever its type, gets first; the answer to its
// command results gets then.
CTestUpdateServer::Handler TwoSteps(CScriptedReply first, CScriptedReply then)
{
    return [first, then](const CRecordedRequest& record) {
        // Only the request type decides, so the handler keeps no state; a repeated first request
        // gets first again.
        return record.request.type() == Request::EResponses ? then : first;
    };
}

CTestUpdateServer::Handler Always(CScriptedReply reply)
{
    // The reply is captured by value, and every call returns that same reply.
    return [reply](const CRecordedRequest&) { return reply; };
}

CScriptedReply PauseReply(int pauseMs)
{
    Response response;
    response.set_type(Response::ECommands);
    response.set_displayhtml(ScenarioPauseHtml());
    // The pause comes straight from pauseMs, and the reply carries one interface command on
    // channel 'S'.
    response.set_sleeptime(pauseMs);
    auto* beep = response.add_ifcommands();
    beep->set_channel('S');
    beep->set_data(std::string("\x16", 1));
    return CScriptedReply::Message(response);
}

} // namespace

const std::vector<CServerScenario>& ServerScenarios()
{
    // Built once, on the first call, and listed in this order. Every name here needs a matching
    // branch in MakeScenario, or that name gets no handler.
    static const std::vector<CServerScenario> scenarios = {
        {"firmware-update", "offers an update and runs the whole firmware update (the default)"},
        {"no-update-response", "answers with a page but no updateResponse"},
        {"update-flag-absent", "an updateResponse without fwUpdateAvailable"},
        {"no-update", "an updateResponse with fwUpdateAvailable false"},
        {"update-available", "an updateResponse with fwUpdateAvailable true; no firmware to send"},
        {"server-error", "an EError reply"},
        {"http-500", "HTTP status 500"},
        {"page-and-pause", "a beep, a displayHtml page and a sleeptime pause, then no update"},
        {"cookie", "sets a session cookie, asks for the versions, then no update"},
        {"stall", "takes every request and never answers"},
        {"trickle", "answers every request one byte every 400 ms, for days"},
        {"oversized", "a file reply of 256 MiB + 1 bytes (announced), one more than the client takes"},
    };
    return scenarios;
}

CTestUpdateServer::Handler MakeScenario(const std::string& name, int pauseMs)
{
    if (name == "firmware-update")
        return MakeDemoScenario();
    if (name == "no-update-response")
        return Always(TextReply(Response::EDisplayHtml, "<p>The server has no news.</p>"));
    if (name == "update-flag-absent")
        return Always(UpdateReply("<html><body><p>Your QV-734wifi runs firmware 2.0.</p></body></html>", -1));
    if (name == "no-update")
        return Always(UpdateReply(kUpToDate, 0));
    if (name == "update-available") {
        const CScriptedReply offer = DemoUpdateOffer();
        const CScriptedReply refusal = RefusalReply("No firmware for this interface");
        // Only an update check gets the offer; every other request type gets an EError reply.
        return [offer, refusal](const CRecordedRequest& record) {
            return record.request.type() == Request::EUpdate ? offer : refusal;
        };
    }
    if (name == "server-error")
        return Always(RefusalReply(ScenarioErrorText()));
    if (name == "http-500")
        return Always(CScriptedReply::Status(500, "Internal Server Error"));
    if (name == "page-and-pause")
        return TwoSteps(PauseReply(pauseMs), UpdateReply(kUpToDate, 0));
    if (name == "cookie")
        return TwoSteps(
            CommandsReply("<p>Reading the interface's versions...</p>", 'S', std::string("\x14", 1))
                .WithCookie(ScenarioCookie()),
            UpdateReply(kUpToDate, 0));
    if (name == "stall")
        return Always(CScriptedReply::Stall());
    // One byte every 400 ms over 1 << 20 bytes takes about 419430 s, close to five days.
    if (name == "trickle")
        return Always(CScriptedReply::Trickle(400, 1 << 20));
    // 256 << 20 plus one is 268435457 bytes.
    if (name == "oversized")
        return Always(CScriptedReply::LargeFile("image.bin", (uint64_t{256} << 20) + 1, false));
    // Callers must check for this empty handler before using it.
    return nullptr;
}

std::string ScenarioCookie()
{
    // The value the cookie scenario's first reply sets, including its Path attribute.
    return "qvsid=c00k1e-5ecret-7731; Path=/upgrades";
}

std::string ScenarioPauseHtml()
{
    return "<p>The server is busy. Please wait...</p>";
}

std::string ScenarioErrorText()
{
    return "The update server is closed for maintenance.";
}
