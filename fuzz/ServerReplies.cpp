// A whole server-driven session on the simulated interface (in-process port,
// virtual clock), with the server's replies taken from the fuzz input. No
// socket is opened: the target links with --wrap=curl_easy_perform and
// --wrap=curl_easy_getinfo, so each transfer hands the reply's header lines
// and body to the HTTP client's own callbacks, and its status comes from the
// input too.
//
// Input: byte 0 sets the device up (bits 0-1: healthy, needing a reset,
// corrupt, in firmware reception; bits 2-5: a fault of the simulated
// interface, 8 and above none; bits 6-7: whether it hits every request, one
// channel, or one command), byte 1 is the fault's parameter. Then one
// record per reply: a kind byte (0: status 200, 1: 201, 2: the status 100 +
// twice the next byte, 3: a transport error with the next byte as libcurl's
// code), the header block and the body, each with a 16-bit length, low byte
// first. The session ends when the input does, with a failed transfer.
#include "support/FuzzEnvironment.h"

#include <Exceptions.h>
#include <HttpClient.h>
#include <HttpSession.h>
#include <InProcessPort.h>
#include <Link.h>
#include <MemoryStreamBytes.h>
#include <ServerSessionTask.h>
#include <SessionCookie.h>
#include <upgradesrpc.pb.h>

#include <curl/curl.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class CInput {
public:
    CInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Byte(uint8_t& out)
    {
        if (m_offset >= m_size)
            return false;
        out = m_data[m_offset++];
        return true;
    }
    // A block with a 16-bit length; cut short where the input ends.
    bool Block(const char*& out, size_t& length)
    {
        uint8_t lo, hi;
        if (!Byte(lo) || !Byte(hi))
            return false;
        length = std::min<size_t>(lo | hi << 8, m_size - m_offset);
        out = reinterpret_cast<const char*>(m_data + m_offset);
        m_offset += length;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// A file the session reports written must be on the card, whole: the
// request after a file reply says written only when every byte was taken.
class CFuzzSession : public CServerSessionTask {
public:
    explicit CFuzzSession(sim::Device& device) : m_device(device) {}

    std::string GetServerUrl() override { return "https://upgrades.qv734wifi.example/upgrades/tdwifi"; }
    std::string GetUserAgent() override { return "QV734 WiFi"; }
    std::string GetAppVersion() override { return "2606.1"; }
    std::string GetLanguage() override { return "en_GB"; }
    bool Run() override { return true; }

    void Exchange(const lumorarpc::pbRequest& request, lumorarpc::pbResponse& response,
        wxMemoryOutputStream& stream, bool parse) override
    {
        using Request = lumorarpc::pbRequest;
        if (request.type() == Request::EFileWritten || request.type() == Request::EPackWritten)
            CheckWritten(request.type() == Request::EPackWritten ? "/5.bin" : m_lastName.substr(0, 55));
        CServerSessionTask::Exchange(request, response, stream, parse);
        m_lastName = GetReplyFileName();
        m_lastBody.assign(MemoryStreamBytes(stream), MemoryStreamBytes(stream) + MemoryStreamSize(stream));
    }

private:
    void CheckWritten(const std::string& path)
    {
        const auto content = m_device.WithCard([&](sim::SimCard& card) { return card.FileContent(path); });
        if (!content || *content != m_lastBody)
            std::abort();
    }

    sim::Device& m_device;
    std::string m_lastName;
    std::vector<uint8_t> m_lastBody;
};

CInput* g_input = nullptr;
CFuzzSession* g_session = nullptr;
long g_status = 0;

CURLcode Transfer(CHttpClient& client)
{
    uint8_t kind;
    if (!g_input->Byte(kind))
        return CURLE_COULDNT_CONNECT;
    switch (kind % 4) {
    case 0: g_status = 200; break;
    case 1: g_status = 201; break;
    case 2: {
        uint8_t status = 0;
        g_input->Byte(status);
        g_status = 100 + 2 * status;
        break;
    }
    default: {
        uint8_t code = CURLE_COULDNT_CONNECT;
        g_input->Byte(code);
        return code ? static_cast<CURLcode>(code % CURL_LAST) : CURLE_RECV_ERROR;
    }
    }
    const char* headers;
    size_t headerLength;
    if (!g_input->Block(headers, headerLength))
        return CURLE_RECV_ERROR;
    // One callback per line, the line end included, as libcurl delivers them.
    for (size_t at = 0; at < headerLength;) {
        const void* newline = std::memchr(headers + at, '\n', headerLength - at);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - headers) + 1 : headerLength;
        char* line = const_cast<char*>(headers + at);
        if (CHttpClient::HeaderCallback(line, 1, end - at, &client) != end - at)
            return CURLE_WRITE_ERROR;
        at = end;
    }
    const char* body;
    size_t bodyLength;
    if (!g_input->Block(body, bodyLength))
        return CURLE_OK;
    // The body in chunks, as the network would bring it.
    for (size_t at = 0; at < bodyLength;) {
        const size_t n = std::min<size_t>(bodyLength - at, 1000);
        if (CHttpClient::WriteCallback(const_cast<char*>(body + at), 1, n, &client) != n)
            return CURLE_WRITE_ERROR;
        at += n;
    }
    return CURLE_OK;
}

void SetUpDevice(sim::Device& device, uint8_t setup, uint8_t parameter)
{
    switch (setup & 3) {
    case 1: device.Update([](sim::DeviceData& d) { d.firmware = sim::Firmware::NeedsReset; }); break;
    case 2: device.Update([](sim::DeviceData& d) { d.firmware = sim::Firmware::Corrupt; }); break;
    case 3: device.EnterFirmwareReceive(); break;
    default: break;
    }
    const unsigned kind = (setup >> 2) & 15;
    if (kind > static_cast<unsigned>(sim::Fault::Kind::Vanish))
        return;
    static const int channels[] = {'S', 'T', 4, 10};
    int channel = -1, code = -1;
    switch (setup >> 6) {
    case 1: channel = channels[parameter & 3]; break;
    case 2:
        channel = channels[parameter & 3];
        code = parameter >> 2;
        break;
    default: break;
    }
    sim::Fault fault = sim::Fault::On(static_cast<sim::Fault::Kind>(kind), channel, code);
    fault.With(sim::Bytes{0x4D, 0x05, 0x04, parameter, static_cast<uint8_t>(0x4D ^ 0x05 ^ 0x04 ^ parameter)})
        .Keep(parameter % 8)
        .DelayMs(parameter * 40u)
        .Times(parameter % 3);
    device.InjectFault(fault);
}

} // namespace

extern "C" {

// The info as an int: an enum before the variable arguments would be promoted.
CURLcode __real_curl_easy_getinfo(CURL* handle, int info, ...);

CURLcode __wrap_curl_easy_perform(CURL*)
{
    if (!g_input || !g_session || !g_session->GetHttpSession())
        return CURLE_COULDNT_CONNECT;
    return Transfer(g_session->GetHttpSession()->Client());
}

CURLcode __wrap_curl_easy_getinfo(CURL* handle, int info, ...)
{
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    if (info == CURLINFO_RESPONSE_CODE) {
        *static_cast<long*>(out) = g_status;
        return CURLE_OK;
    }
    return __real_curl_easy_getinfo(handle, info, out);
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzEnvironment::Get();
    // A reply that does not parse is the session's to report, not the library's.
    static const auto quiet = google::protobuf::SetLogHandler(
        [](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    (void)quiet;
    if (size < 2)
        return 0;
    CInput input(data + 2, size - 2);
    sim::Device device;
    SetUpDevice(device, data[0], data[1]);
    sim::InProcessPort port(device);
    CFuzzSession session(device);
    g_input = &input;
    g_session = &session;
    g_status = 0;
    SessionCookie().clear();
    try {
        port.Open();
        port.SetTimeout(5000);
        CLink link;
        link.SetPort(&port);
        lumorarpc::pbRequest request;
        request.set_type(lumorarpc::pbRequest::EFWUpdate);
        // The system's description comes from a program run: once is enough.
        static const lumorarpc::pbAppInfo appInfo = [&session] {
            lumorarpc::pbAppInfo info;
            session.FillAppInfo(&info);
            return info;
        }();
        *request.mutable_appinfo() = appInfo;
        lumorarpc::pbResponse response;
        session.RunServerSession(link, request, response);
    } catch (kzrutil::Throwable&) {
        // Every failure of a session is one of the family.
    }
    g_input = nullptr;
    g_session = nullptr;
    return 0;
}
