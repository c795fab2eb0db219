// A whole firmware update as the utility's firmware task runs it: the
// product's server session on CHidPort, the local update server sending the
// image (by XMODEM) and the pack and a file (through the file channel), the
// simulated interface on a paced full-speed HID link. The time is set beside
// the sum of the bounds of its transfers on that link; the phases between the
// server exchanges show where the rest goes. The TLS connections the server
// accepts are counted for the update check's session and the update's.
//
// Run it through scripts/bench (it needs umockdev-wrapper and a private
// network namespace).

#include "BenchSupport.h"
#include "Exceptions.h"
#include "Link.h"
#include "LinkBounds.h"
#include "PacedHidLink.h"
#include "SessionTestSupport.h"
#include "upgradesrpc.pb.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench;
using Request = lumorarpc::pbRequest;
using Response = lumorarpc::pbResponse;

// The third file of the update, sent after the pack. Its bound below counts one extra open, for
// its directory.
const char* const kFileName = "web/index.htm";

// The firmware update's steps, as the demo scenario runs them, with sizes
// that make the transfers count.
CTestUpdateServer::Handler Scenario(const std::string& image, const std::string& pack, const std::string& file)
{
    // Builds a commands reply with one command on channel 'S' whose data is the single code byte.
    auto commands = [](int code) {
        Response response;
        response.set_type(Response::ECommands);
        auto* command = response.add_ifcommands();
        command->set_channel('S');
        command->set_data(std::string(1, char(code)));
        return CScriptedReply::Message(response);
    };
    // The handler is copied by value into the server, so the step lives behind a shared pointer
    // that all copies see. The first EResponses after EFWUpdate gets the restart command and sets
    // step 2. Every later EResponses gets the image.
    auto step = std::make_shared<int>(0);
    return [=](const CRecordedRequest& record) {
        switch (record.request.type()) {
        case Request::EUpdate: {
            Response offer;
            offer.set_type(Response::EUpdateResponse);
            offer.mutable_updateresponse()->set_fwupdateavailable(true);
            offer.mutable_updateresponse()->set_updatehtml("<html><body>update</body></html>");
            return CScriptedReply::Message(offer);
        }
        case Request::EFWUpdate:
            *step = 1;
            return commands(0x14); // versions
        case Request::EResponses:
            if (*step == 1) {
                *step = 2;
                return commands(0x06); // restart into firmware reception
            }
            return CScriptedReply::File("image.bin", image);
        case Request::EFWWritten:
            return CScriptedReply::File("pack.bin", pack);
        case Request::EPackWritten:
            return CScriptedReply::File(kFileName, file);
        // Any other request type gets an HTML page, which is the reply this scenario gives at the
        // end.
        default: {
            Response done;
            done.set_type(Response::EDisplayHtml);
            done.set_displayhtml("<p>done</p>");
            return CScriptedReply::Message(done);
        }
        }
    };
}

// One stretch of device work between two server exchanges, labelled by what the previous reply
// asked for.
struct Phase {
    std::string what;
    double seconds = 0;
};

// The firmware task's session, timing each exchange with the server and
// the device work between them.
class BenchSession : public CTestSession {
public:
    using CTestSession::CTestSession;

    // The gap from the end of the previous exchange to the start of this one is booked as a phase,
    // under the label the previous reply set. For example, after a reply carrying image.bin, the
    // next gap is labelled as the XMODEM phase. Time after the last exchange is never booked.
    void Exchange(const Request& request, Response& response, wxMemoryOutputStream& stream, bool parse) override
    {
        const auto start = Clock::now();
        // A default time point means no exchange has finished yet, so the first call records no
        // phase.
        if (m_deviceSince != Clock::time_point())
            phases.push_back({m_deviceWork, Seconds(m_deviceSince, start)});
        CTestSession::Exchange(request, response, stream, parse);
        m_deviceSince = Clock::now();
        httpSeconds += Seconds(start, m_deviceSince);
        ++exchanges;
        // An empty name marks a reply without a file, which this scenario sends for relayed
        // commands.
        const std::string file = GetReplyFileName();
        if (file == "image.bin")
            imageAt = m_deviceSince;
        if (!file.empty())
            m_deviceWork = file == "image.bin" ? "XMODEM of image.bin" : "file-channel writes of " + file;
        else
            m_deviceWork = "relayed command(s)";
    }

    std::vector<Phase> phases;
    Clock::time_point imageAt{}; // the image has arrived from the server
    double httpSeconds = 0;
    unsigned exchanges = 0;

private:
    Clock::time_point m_deviceSince{};
    std::string m_deviceWork;
};

// In front of the HID port: the time from each close to the next I/O, that
// is the reconnection waits after the device restarts.
class TimedPort : public CPort {
public:
    explicit TimedPort(CPort& inner) : m_inner(inner) {}
    const char* getClassName() const override { return "TimedPort"; }
    void SetTimeout(int milliseconds) override { m_inner.SetTimeout(milliseconds); }
    int Timeout() const override { return m_inner.Timeout(); }
    void Open() override { m_inner.Open(); }
    // Only the first close after the port was last used is stamped. Closes repeated during
    // reconnection attempts then count from that first one.
    void Close() override
    {
        m_inner.Close();
        if (m_closedAt == Clock::time_point())
            m_closedAt = Clock::now();
    }
    int Read(unsigned char* buffer, unsigned count) override
    {
        Used();
        return m_inner.Read(buffer, count);
    }
    int Write(const unsigned char* data, int count) override
    {
        Used();
        // A write of exactly one CRC block's length is counted as an XMODEM block. The
        // post-increment test stamps the first such write.
        if (count == kXmodemCrcBlock) {
            if (blocks++ == 0)
                firstBlockAt = Clock::now();
            lastBlockAt = Clock::now();
        }
        return m_inner.Write(data, count);
    }

    std::vector<double> reconnections;
    size_t blocks = 0; // 133-byte writes: XMODEM blocks
    Clock::time_point firstBlockAt{};
    Clock::time_point lastBlockAt{};

private:
    // On the first read or write after a close, the wait since that close is stored as one
    // reconnection and the stamp is cleared.
    void Used()
    {
        if (m_closedAt == Clock::time_point())
            return;
        reconnections.push_back(Seconds(m_closedAt));
        m_closedAt = {};
    }

    CPort& m_inner;
    Clock::time_point m_closedAt{};
};

struct Sizes {
    size_t image = 256 * 1024;
    size_t pack = 64 * 1024;
};

// Arguments come in flag/value pairs, each value from 1 to 64 MiB. A trailing flag without a value
// leaves argc even: for "--image 4096 --pack", argc is 4, so the call returns false.
bool ParseSizes(int argc, char** argv, Sizes& sizes)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[i + 1], &end, 10);
        if (*end || value == 0 || value > (64u << 20))
            return false;
        if (arg == "--image")
            sizes.image = size_t(value);
        else if (arg == "--pack")
            sizes.pack = size_t(value);
        else
            return false;
    }
    return argc % 2 == 1;
}

std::string AsString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The check counts are taken after the first session. The firmware session's counts are the later
// totals minus them, but resumed covers both sessions.
struct Outcome {
    bool ok = true;
    double seconds = 0;
    size_t checkConnections = 0, checkRequests = 0;
    size_t connections = 0, requests = 0, resumed = 0;
};

// The update check's session, then the firmware update's, each its own
// task object as in the utility; report prints the firmware session's time
// and phases.
Outcome RunUpdate(const Sizes& sizes, int keepAliveSeconds, bool report)
{
    Outcome outcome;
    // Different seeds give the image and the pack different content, so bytes delivered to the
    // wrong place show up as a mismatch.
    const std::string image = AsString(RandomImage(sizes.image, 1));
    const std::string pack = AsString(RandomImage(sizes.pack, 3));
    const std::string file(2000, 'w');
    CTestUpdateServer server;
    // With 0 the server keeps its default, which closes idle connections, as main's caption says.
    if (keepAliveSeconds)
        server.SetKeepAlive(keepAliveSeconds, 1000);
    server.SetHandler(Scenario(image, pack, file));
    sim::Device device;
    device.SetRestartPolicy({100, 1500, 0});
    PacedHidLink hid(device);
    // Both sessions talk through this wrapper, so closes and reconnections in either session are
    // timed.
    TimedPort port(hid.port);

    try {
        BenchSession check(server.Url());
        CLink link;
        link.SetPort(&port);
        Request request;
        request.set_type(Request::EUpdate);
        check.FillAppInfo(request.mutable_updaterq()->mutable_appinfo());
        Response response;
        check.RunServerSession(link, request, response);
        outcome.checkConnections = server.ConnectionsAccepted();
        outcome.checkRequests = server.RequestCount();
    } catch (const std::exception& e) {
        std::printf("  the update check failed: %s\n", e.what());
        outcome.ok = false;
    }

    BenchSession session(server.Url());
    try {
        if (!hid.Open(5000))
            throw kzrutil::IOException("the simulated interface never saw the port open");
        CLink link;
        link.SetPort(&port);
        Request request;
        request.set_type(Request::EFWUpdate);
        session.FillAppInfo(request.mutable_appinfo());
        Response response;
        // Only RunServerSession is timed, not opening the port or building the request.
        const auto start = Clock::now();
        session.RunServerSession(link, request, response);
        outcome.seconds = Seconds(start);
        port.Close();
    } catch (const std::exception& e) {
        std::printf("  the firmware update failed: %s\n", e.what());
        outcome.ok = false;
    }
    // Subtracting the check's counts leaves the firmware session's own connections and requests.
    outcome.connections = server.ConnectionsAccepted() - outcome.checkConnections;
    outcome.requests = server.RequestCount() - outcome.checkRequests;
    outcome.resumed = server.SessionsResumed();

    const auto record = device.Record();
    const Bytes sent(image.begin(), image.end());
    const Bytes got = record.firmwareImages.empty() ? Bytes() : record.firmwareImages[0];
    // The device also keeps CXfer's padding, so only the image's length is compared. For 262144
    // bytes that is 2049 blocks, 262272 bytes received.
    const Bytes gotImage(got.begin(), got.begin() + std::min(got.size(), sent.size()));
    // Exactly one image must have arrived. A second flash would also fail the check.
    const bool imageIn = record.firmwareImages.size() == 1 && gotImage == sent;
    const auto card = [&](const char* path) {
        const auto content = device.WithCard([&](sim::SimCard& c) { return c.FileContent(path); });
        return content ? std::string(content->begin(), content->end()) : std::string();
    };
    const bool filesIn = card("/5.bin") == pack && card(kFileName) == file;
    // Server problems fail the run even when every byte arrived.
    outcome.ok = outcome.ok && imageIn && filesIn && server.Problems().empty();
    if (!imageIn || !filesIn)
        std::printf("  FAILED: image %s (%s), pack and file %s\n", imageIn ? "in" : "missing or wrong",
                    Compare(gotImage, sent, "").c_str(), filesIn ? "in" : "missing or wrong");
    for (const auto& problem : server.Problems())
        std::printf("  server: %s\n", problem.c_str());
    // The small second run stops here; only its counts and its ok flag are used.
    if (!report)
        return outcome;

    // The bound sums every transfer on the link: image, pack, the file with one directory, and two
    // relayed commands.
    LinkBound bound = XmodemBound(image.size());
    bound += FileBound(pack.size());
    bound += FileBound(file.size(), 1);
    // Each relayed command is one exchange, a 4-byte frame out and a 13-byte frame back.
    bound.Add(2, 3 + 1, 3 + 10); // the relayed commands
    double reconnect = 0;
    for (double s : port.reconnections)
        reconnect += s;
    std::printf("  elapsed       %.3f s for the firmware session (%u exchanges with the server)\n", outcome.seconds,
                session.exchanges);
    std::printf("  transfers     %.3f s at the link floor (%.3f s stop-and-wait): image by XMODEM, pack and file\n"
                "                by the file channel, two relayed commands\n",
                bound.floorMs / 1000.0, bound.stopAndWaitMs / 1000.0);
    PrintRatio("time", outcome.seconds, bound.floorMs / 1000.0, "s", "transfer bounds");
    std::printf("  where the time goes:\n");
    std::printf("    %-38s %7.3f s\n", "HTTPS exchanges with the server", session.httpSeconds);
    for (const auto& phase : session.phases)
        std::printf("    %-38s %7.3f s\n", phase.what.c_str(), phase.seconds);
    std::printf("    of these, %zu reconnection waits after the device's restarts: %.3f s (the port's specified\n"
                "    waits, 3000 + 2000 + 1000 + 1000 ms, and 500 ms in each of the attempt's two opens: 8 s\n"
                "    for a device back at the first attempt)\n",
                port.reconnections.size(), reconnect);
    std::printf("    of the XMODEM phase: %.3f s from the image's arrival to the first block (the input drain takes\n"
                "    the receiver's prompt, then CXfer waits for its next one: the simulated receiver repeats it\n"
                "    after 1 s of silence), %.3f s for %zu blocks (link floor %.3f s)\n",
                Seconds(session.imageAt, port.firstBlockAt), Seconds(port.firstBlockAt, port.lastBlockAt), port.blocks,
                XmodemBound(image.size()).floorMs / 1000.0);
    // Reconnection waits and the wait before the first block are taken out, to compare the rest
    // with the transfer bounds.
    const double waits = reconnect + Seconds(session.imageAt, port.firstBlockAt);
    std::printf("  without the reconnection waits and the wait for the start byte:\n");
    PrintRatio("w/o waits", outcome.seconds - waits, bound.floorMs / 1000.0, "s", "transfer bounds");
    return outcome;
}

// Compares the firmware session's accepted connections with one per session. A ratio of 1 means a
// single TLS handshake for the whole update.
void PrintHandshakes(const char* server, const Outcome& outcome)
{
    std::printf("  %s\n", server);
    std::printf("    update check    %zu for %zu requests\n", outcome.checkConnections, outcome.checkRequests);
    std::printf("    firmware update %zu for %zu requests (%zu of all resumed an earlier TLS session)\n",
                outcome.connections, outcome.requests, outcome.resumed);
    std::printf("  "); // under the server's line
    PrintRatio("handshakes", double(outcome.connections), 1.0, "", "one per session");
}

} // namespace

int main(int argc, char** argv)
{
    Sizes sizes;
    if (!ParseSizes(argc, argv, sizes)) {
        std::fprintf(stderr, "usage: update_bench [--image BYTES] [--pack BYTES]   (defaults 262144 and 65536)\n");
        return 2;
    }
    if (!UnderUmockdev()) {
        std::fprintf(stderr, "update_bench must run under umockdev-wrapper: use scripts/bench\n");
        return 2;
    }
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Only warnings and worse reach stderr, so log chatter does not break up the printed figures.
    wxLog::SetLogLevel(wxLOG_Warning);

    std::printf("Whole firmware update: image.bin %zu bytes, pack.bin %zu bytes, %s 2000 bytes, through the\n"
                "local update server and CHidPort to the simulated interface (full-speed HID, paced)\n",
                sizes.image, sizes.pack, kFileName);
    std::fflush(stdout);
    // Full-size run with the timing report, against a server with default keep-alive.
    const Outcome whole = RunUpdate(sizes, 0, true);
    std::fflush(stdout);
    // Once more, small, on a server that keeps idle connections open.
    const Outcome kept = RunUpdate(Sizes{4096, 4096}, 300, false);
    std::printf("TLS handshakes per update session (connections the local server accepted)\n");
    PrintHandshakes("server closing connections idle for 1 s or after 5 requests (the test server's default):",
                    whole);
    PrintHandshakes("server keeping idle connections for 300 s (second, small update):", kept);
    // Both runs must deliver everything for exit status 0.
    const bool ok = whole.ok && kept.ok;
    std::printf("  %s\n", ok ? "the image, the pack and the file arrived whole, both times" : "FAILED: see above");
    return ok ? 0 : 1;
}
