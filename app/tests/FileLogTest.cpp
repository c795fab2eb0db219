/*
 * Tests CFileLog, which writes each log record as one UTF-8 line: the record's local time to the
 * second, the milliseconds since the previous line, the thread id, a level tag, the message and
 * CRLF. The fixture installs a CScopedClock over a CVirtualClock, so elapsed values change only
 * through Advance. Each test hands a fresh memory stream to a new CFileLog. Bytes() then reads
 * back what was written. TearDown deletes whatever target is active, which is the CFileLog its
 * constructor installed.
 */
#include "FileLog.h"

#include "Clock.h"

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include <string>

namespace {

// Drives a CFileLog on a memory stream; the stream's bytes are the file.
class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_stream = new wxMemoryOutputStream;
        m_log = new CFileLog(m_stream);
    }
    void TearDown() override { delete wxLog::SetActiveTarget(nullptr); }

    // Copies the stream's whole contents, so a test sees exactly the bytes written, including the
    // CRLF terminators.
    std::string Bytes() const
    {
        const size_t size = m_stream->GetLength();
        std::string bytes(size, '\0');
        m_stream->CopyTo(&bytes[0], size);
        return bytes;
    }
    // The default thread id of 4321 is why most expected lines read "T:4321".
    static wxLogRecordInfo Record(wxLongLong_t timestampMS, wxThreadIdType thread = 4321)
    {
        wxLogRecordInfo info;
        info.timestampMS = timestampMS;
        info.threadId = thread;
        return info;
    }
    void Log(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info)
    {
        m_log->LogRecord(level, text, info);
    }

    CVirtualClock m_clock;
    CScopedClock m_scope{m_clock};
    wxMemoryOutputStream* m_stream = nullptr;
    CFileLog* m_log = nullptr;
};

// Builds the timestamp from a local date and time, so the printed "HH:MM:SS" matches h, m, s in
// any time zone.
wxLongLong_t LocalMillis(int h, int m, int s)
{
    return wxDateTime(1, wxDateTime::Mar, 2026, h, m, s).GetValue().GetValue();
}

TEST_F(FileLogTest, LineCarriesLocalTimeElapsedThreadAndTag)
{
    // The first line counts from the target's creation, so advancing 15 ms first prints ":15"
    // after the seconds.
    m_clock.Advance(15);
    Log(wxLOG_Message, "Showing frame.", Record(LocalMillis(14, 3, 7)));
    EXPECT_EQ(Bytes(), "14:03:07:15 T:4321 (M): Showing frame.\r\n");
}

TEST_F(FileLogTest, EveryLevelGetsItsTagAndTheOthersNone)
{
    const struct {
        wxLogLevel level;
        const char* tag;
    } cases[] = {{wxLOG_Error, "(E): "},  {wxLOG_Warning, "(W): "}, {wxLOG_Message, "(M): "},
                 {wxLOG_Info, "(I): "},   {wxLOG_Debug, "(D): "},   {wxLOG_Trace, "(T): "},
                 {wxLOG_FatalError, ""},  {wxLOG_Status, ""},       {wxLOG_Progress, ""},
                 {wxLOG_User, ""},        {wxLOG_User + 7, ""}};
    // FormatLogLine returns the line without CRLF. Only the six ordinary levels get a tag. Fatal,
    // status, progress and user levels, including wxLOG_User + 7, get none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(m_log->FormatLogLine(c.level, "x", Record(LocalMillis(0, 0, 0), 7)),
                  wxString("00:00:00:0 T:7 ") + c.tag + "x");
    }
}

TEST_F(FileLogTest, ElapsedIsSincePreviousLineAndZeroInTheSameMillisecond)
{
    const auto at = Record(LocalMillis(9, 5, 0));
    Log(wxLOG_Message, "first", at); // the first line counts from the target's creation
    m_clock.Advance(250);
    Log(wxLOG_Message, "second", at);
    // No time passed since "second", so the elapsed part is 0 even though the timestamp is
    // unchanged.
    Log(wxLOG_Message, "third", at);
    EXPECT_EQ(Bytes(), "09:05:00:0 T:4321 (M): first\r\n"
                       "09:05:00:250 T:4321 (M): second\r\n"
                       "09:05:00:0 T:4321 (M): third\r\n");
}

TEST_F(FileLogTest, ElapsedWrapsAtThirtyTwoBits)
{
    // 2^32 + 5 ms elapsed prints as 5, so the elapsed count keeps only its low 32 bits.
    m_clock.Advance(0x100000000ULL + 5); // about 49.7 days and 5 ms
    EXPECT_EQ(m_log->FormatLogLine(wxLOG_Message, "late", Record(LocalMillis(1, 2, 3), 1)),
              "01:02:03:5 T:1 (M): late");
}

TEST_F(FileLogTest, RecordWithoutTimeHasNoTimePart)
{
    // A negative timestamp drops the clock part entirely, so the line starts with the elapsed
    // value "0".
    EXPECT_EQ(m_log->FormatLogLine(wxLOG_Warning, "no time", Record(-1000, 12)), "0 T:12 (W): no time");
}

TEST_F(FileLogTest, MultiLineMessageKeepsCrLfInsideAndOneTimeAndTag)
{
    Log(wxLOG_Message,
        "No QV-734wifi device is currently connected to a USB port.\n"
        "Please connect a device to the USB port in order to check for updates.",
        Record(LocalMillis(10, 0, 0), 3));
    // The embedded "\n" becomes "\r\n", and the time and tag appear only once, at the start.
    EXPECT_EQ(Bytes(), "10:00:00:0 T:3 (M): No QV-734wifi device is currently connected to a USB port.\r\n"
                       "Please connect a device to the USB port in order to check for updates.\r\n");
}

TEST_F(FileLogTest, MessageWithItsOwnCrLfIsNotDoubled)
{
    Log(wxLOG_Message, "line one\r\nline two\nline three", Record(LocalMillis(10, 0, 0), 3));
    EXPECT_EQ(Bytes(), "10:00:00:0 T:3 (M): line one\r\nline two\r\nline three\r\n");
}

TEST_F(FileLogTest, NonAsciiIsUtf8WithoutByteOrderMark)
{
    Log(wxLOG_Message, wxString::FromUTF8("Geräte gefunden: “QV” – ok"), Record(LocalMillis(10, 0, 0), 3));
    const std::string bytes = Bytes();
    EXPECT_EQ(bytes, "10:00:00:0 T:3 (M): Geräte gefunden: “QV” – ok\r\n");
    // The line must start with the time, not a byte order mark.
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(FileLogTest, RecordsOfEveryThreadReachTheFileAndNothingReachesThePreviousTarget)
{
    struct Counting : wxLog {
        int records = 0;
        void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++records; }
    };
    // Removes the fixture's log so the counting target becomes the one CFileLog sits over.
    delete wxLog::SetActiveTarget(nullptr);
    auto* previous = new Counting;
    wxLog::SetActiveTarget(previous);
    m_stream = new wxMemoryOutputStream;
    m_log = new CFileLog(m_stream); // interposes over the counting target
    wxLogMessage("through the toolkit %d%%", 100);
    wxLogError("an error");
    // Writes out any records still queued before the bytes are checked.
    wxLog::FlushActive();
    EXPECT_EQ(previous->records, 0);
    const std::string bytes = Bytes();
    EXPECT_NE(bytes.find("(M): through the toolkit 100%\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("(E): an error\r\n"), std::string::npos) << bytes;
    const std::string thread = std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()));
    EXPECT_NE(bytes.find(" T:" + thread + " "), std::string::npos) << bytes;
    delete wxLog::SetActiveTarget(nullptr); // the chain restores the counting target
    // The second delete removes the counting target. m_log is cleared because its object is
    // already gone, so TearDown finds no active target.
    delete wxLog::SetActiveTarget(nullptr);
    m_log = nullptr;
}

} // namespace
