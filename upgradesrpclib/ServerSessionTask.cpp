/*
 * Runs the request and reply loop with the server. Each round posts the request, relays any device
 * commands the reply carries into the next request's results, shows text, pauses when asked and
 * writes any file the server sent to the device. Exchange serializes and posts one request and
 * parses a message reply. A file reply leaves its body in the stream and its name in
 * m_replyFileName for the loop.
 */
#include "ServerSessionTask.h"

#include "CancelSignal.h"
#include "Exceptions.h"
#include "Link.h"
#include "Port.h"
#include "Utility.h"
#include "upgradesrpc.pb.h"

#include <wx/intl.h>
#include <wx/mstream.h>

namespace {

const char* const kFirmwareImage = "image.bin";
const char* const kDataPack = "pack.bin";

CPort& PortOf(CLink& link)
{
    // Firmware transfer and reconnection need a port; a link without one ends the session here.
    if (!link.Port())
        throw kzrutil::IOException("Port not initialized");
    return *link.Port();
}

} // namespace

void CServerSessionTask::RunServerSession(CLink& link, lumorarpc::pbRequest& request, lumorarpc::pbResponse& response)
{
    using Request = lumorarpc::pbRequest;
    m_statusText.clear();
    // Only the server ends the conversation.
    for (;;) {
        ThrowIfCancelled();
        // A file reply is not parsed, so the cleared response carries no commands, text or pause
        // that round.
        response.Clear();
        wxMemoryOutputStream stream;
        Exchange(request, response, stream, true);
        // The next request starts empty but for the results that the relays below append.
        request.Clear();
        request.set_type(Request::EResponses);

        for (const auto& command : response.ifcommands()) {
            ThrowIfCancelled();
            RelayCommand(link, command, request);
        }
        if (response.has_displayhtml()) {
            m_statusText = wxString(kzrutil::DecodeMessageText(response.displayhtml()));
            ReportProgress(m_statusText, 0, 0);
        }
        // A negative pause is no pause. The exit cuts any pause short and
        // ends the session: no device work is under way during a pause.
        if (response.has_sleeptime() && response.sleeptime() > 0
            && !ExitSignal().Wait(static_cast<unsigned>(response.sleeptime())))
            ThrowCancelled();

        const std::string name = m_replyFileName;
        if (name == kFirmwareImage) {
            CPort& port = PortOf(link);
            if (!XferSend(port, stream))
                throw kzrutil::IOException(_("Failed to update firmware"), -1);
            request.set_type(Request::EFWWritten);
            port.WaitForReconnection();
        } else if (name == kDataPack) {
            // The pack goes to the card's root, named by the Datapack value followed by .bin, with
            // no directories made.
            const std::string path = FormatString("/%u.bin", static_cast<unsigned>(lum::Datapack));
            WriteDeviceFile(link, path, false, _("Writing Datapack...") + " ", stream);
            request.set_type(Request::EPackWritten);
        } else if (!name.empty()) {
            WriteDeviceFile(link, name, true, _("Writing Data...") + " ", stream);
            request.set_type(Request::EFileWritten);
        } else if (response.ifcommands_size() == 0) {
            return;
        }
    }
}

void CServerSessionTask::Exchange(const lumorarpc::pbRequest& request, lumorarpc::pbResponse& response,
    wxMemoryOutputStream& stream, bool parse)
{
    // Partial: the exchange does not check required fields.
    const size_t size = request.ByteSizeLong();
    // SerializePartialToArray takes an int size, so anything above INT32_MAX is refused first.
    if (size > INT32_MAX)
        throw kzrutil::IOException("Failed to serialize request", -1);
    CByteBuffer buffer(static_cast<uint32_t>(size));
    if (!request.SerializePartialToArray(buffer.Data(), static_cast<int>(size)))
        throw kzrutil::IOException("Failed to serialize request", -1);

    PrepareHttp();
    const bool isMessage = PostRequest(buffer, stream);
    if (!parse || !isMessage)
        return;

    const size_t length = stream.GetLength();
    // An empty stream has no buffer to point at; the empty literal gives a valid pointer for a
    // zero-length parse.
    const void* body = length ? stream.GetOutputStreamBuffer()->GetBufferStart() : "";
    if (length > INT32_MAX || !response.ParseFromArray(body, static_cast<int>(length)))
        throw kzrutil::IOException("Failed to parse server response", -1);
    // A parsed error reply becomes the exception text.
    if (response.type() == lumorarpc::pbResponse::EError)
        throw kzrutil::IOException(wxString(kzrutil::DecodeMessageText(response.error())), -1);
}
