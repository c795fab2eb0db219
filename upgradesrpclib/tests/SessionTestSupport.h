/*
 * Test helpers for driving a server session task against a local update server. CTestSession gives
 * the session fixed identity values and trusts the test CA. CRecordingSink keeps every progress
 * report with its timestamp, and CPacedPort wraps another port and advances a virtual clock before
 * each read or write. The free functions build protobuf replies and turn request results into
 * strings that tests can compare.
 */
#pragma once

#include "ProgressSink.h"
#include "ServerSessionTask.h"

#include "Clock.h"
#include "Port.h"
#include "upgradesrpc.pb.h"

#include "TestCertificates.h"
#include "TestUpdateServer.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A session task as the application's would be, on the local server.
class CTestSession : public CServerSessionTask {
public:
    explicit CTestSession(std::string url) : m_url(std::move(url))
    {
        // Trusting the test CA's PEM lets the session accept the local server's certificate.
        SetTrustedCertificate(CTestCertificates().CaPem());
    }
    std::string GetServerUrl() override { return m_url; }
    std::string GetUserAgent() override { return "QV734 WiFi"; }
    std::string GetAppVersion() override { return "2606.1"; }
    std::string GetLanguage() override { return "en_GB"; }
    // Run does no work and reports success.
    bool Run() override { return true; }

    using CServerSessionTask::WriteDeviceFile;
    // These getters expose the base class's transfer counters as read-only values.
    int32_t TransferByteCount() const { return m_transferByteCount; }
    int32_t TransferTotal() const { return m_transferTotal; }

private:
    std::string m_url;
};

// Every report with the clock's time at that moment.
class CRecordingSink : public CProgressSink {
public:
    struct Report {
        std::string text;
        int total;
        int done;
        uint64_t at;
    };
    void OnProgress(const wxString& text, int total, int done) override
    {
        // The text is stored as UTF-8 with the time of this call. onReport runs after the push, so
        // the callback already sees this report at reports.back().
        reports.push_back({text.utf8_string(), total, done, Clock().NowMillis()});
        if (onReport)
            onReport();
    }
    std::vector<Report> reports;
    std::function<void()> onReport;
};

// A port in front of another that counts writes and lets the clock move on
// by a fixed step before each one, as a slow link would, and before each
// read, as a loaded host would.
class CPacedPort : public CPort {
public:
    CPacedPort(CPort& inner, CVirtualClock& clock) : m_inner(inner), m_clock(clock) {}
    const char* getClassName() const override { return "CPacedPort"; }
    void SetTimeout(int milliseconds) override { m_inner.SetTimeout(milliseconds); }
    void Open() override { m_inner.Open(); }
    void Close() override { m_inner.Close(); }
    int Read(unsigned char* buffer, unsigned count) override
    {
        // The clock moves before the inner read, so that read sees the later time. A zero step
        // leaves the clock alone.
        if (m_readStepMs)
            m_clock.Advance(m_readStepMs);
        return m_inner.Read(buffer, count);
    }
    int Write(const unsigned char* data, int count) override
    {
        if (m_stepMs)
            m_clock.Advance(m_stepMs);
        // The count goes up before the inner Write and does not depend on its result.
        ++m_writes;
        return m_inner.Write(data, count);
    }

    void SetStep(unsigned ms) { m_stepMs = ms; }
    void SetReadStep(unsigned ms) { m_readStepMs = ms; }
    unsigned Writes() const { return m_writes; }
    int Timeout() const override { return m_inner.Timeout(); }

private:
    CPort& m_inner;
    CVirtualClock& m_clock;
    unsigned m_stepMs = 0;
    unsigned m_readStepMs = 0;
    unsigned m_writes = 0;
};

inline std::string PatternBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + seed) & 0xFF);
    return bytes;
}

inline std::vector<uint8_t> ToBytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline lumorarpc::pbResponse EndReply(const std::string& html = "<p>Done.</p>")
{
    lumorarpc::pbResponse response;
    // The reply only shows HTML and carries no commands.
    response.set_type(lumorarpc::pbResponse::EDisplayHtml);
    response.set_displayhtml(html);
    return response;
}

struct CScriptedCommand {
    int channel;
    std::string data;
    // When hasData is false, CommandsReply leaves the data field unset, which is not the same as
    // an empty string.
    bool hasData = true;
};

inline lumorarpc::pbResponse CommandsReply(const std::vector<CScriptedCommand>& commands)
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::ECommands);
    for (const auto& entry : commands) {
        auto* command = response.add_ifcommands();
        command->set_channel(entry.channel);
        if (entry.hasData)
            command->set_data(entry.data);
    }
    return response;
}

// The relay result record of a reply: channel, payload length + 4, code, payload.
inline std::string RecordOf(int channel, uint8_t code, const std::string& payload)
{
    std::string record;
    record += static_cast<char>(channel & 0xFF);
    // The length byte counts the payload plus 4 and keeps only the low byte, so a 3-byte payload
    // gives 7.
    record += static_cast<char>((payload.size() + 4) & 0xFF);
    record += static_cast<char>(code);
    return record + payload;
}

inline std::vector<std::string> ResultsOf(const lumorarpc::pbRequest& request)
{
    std::vector<std::string> out;
    for (const auto& result : request.results().ifresponse())
        out.push_back(result.has_data() ? result.data() : std::string("<none>"));
    return out;
}
