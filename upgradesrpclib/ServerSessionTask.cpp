#include "ServerSessionTask.h"

#include "Exceptions.h"
#include "upgradesrpc.pb.h"

#include <wx/mstream.h>

void CServerSessionTask::Exchange(const lumorarpc::pbRequest& request, lumorarpc::pbResponse& response,
    wxMemoryOutputStream& stream, bool parse)
{
    // Partial: the exchange does not check required fields.
    const size_t size = request.ByteSizeLong();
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
    const void* body = length ? stream.GetOutputStreamBuffer()->GetBufferStart() : "";
    if (length > INT32_MAX || !response.ParseFromArray(body, static_cast<int>(length)))
        throw kzrutil::IOException("Failed to parse server response", -1);
    if (response.type() == lumorarpc::pbResponse::EError)
        throw kzrutil::IOException(wxString(kzrutil::DecodeMessageText(response.error())), -1);
}
