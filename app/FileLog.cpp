/*
 * Formats each log record as a clock time, the milliseconds since the previous record, the thread
 * id and a level tag. Each record is written as one UTF-8 line with CR LF endings to a stream the
 * log owns. DoLogRecord formats the line, passes it through DoLogTextAtLevel to DoLogText, and
 * only then resets the previous-record time.
 */
#include "FileLog.h"

#include "Utility.h"

#include <wx/datetime.h>
#include <wx/txtstrm.h>

namespace {

const char* LevelTag(wxLogLevel level)
{
    switch (level) {
    case wxLOG_Error: return "(E): ";
    case wxLOG_Warning: return "(W): ";
    case wxLOG_Message: return "(M): ";
    case wxLOG_Info: return "(I): ";
    case wxLOG_Debug: return "(D): ";
    case wxLOG_Trace: return "(T): ";
    default: return "";
    }
}

} // namespace

CFileLog::CFileLog(wxOutputStream* stream)
    : m_stream(stream), m_previousRecordTime(static_cast<int64_t>(GetLocalTimeMillis()))
{
}

CFileLog::~CFileLog()
{
    if (m_stream) {
        m_stream->Sync();
        m_stream->Close();
        // The log owns the stream, so it is flushed, closed and deleted here.
        delete m_stream;
    }
}

wxString CFileLog::FormatLogLine(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    wxString line;
    if (info.timestampMS >= 0) // a negative time stamp means none
        line = wxDateTime(static_cast<time_t>(info.timestampMS / 1000)).Format("%H:%M:%S:");
    // For example, a record logged 250 ms after the previous one prints 250. The gap is cut to 32
    // bits for printing.
    const uint64_t elapsed = GetLocalTimeMillis() - static_cast<uint64_t>(m_previousRecordTime);
    line += wxString::Format("%lu T:%lu ", static_cast<unsigned long>(static_cast<uint32_t>(elapsed)),
                             static_cast<unsigned long>(info.threadId));
    line += LevelTag(level);
    line += msg;
    return line;
}

void CFileLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    DoLogTextAtLevel(level, FormatLogLine(level, msg, info));
    // Reset after the write, so the next record's gap is measured from the end of this one.
    m_previousRecordTime = static_cast<int64_t>(GetLocalTimeMillis());
}

void CFileLog::DoLogTextAtLevel(wxLogLevel, const wxString& msg)
{
    DoLogText(msg);
}

void CFileLog::DoLogText(const wxString& msg)
{
    if (!m_stream)
        return;
    // The file keeps CR LF line ends, also inside multi-line messages; a
    // message that already has CR LF must not come out as CR CR LF.
    wxString lines = msg;
    // Folding CR LF to LF first lets wxEOL_DOS turn every LF into exactly one CR LF.
    lines.Replace("\r\n", "\n");
    wxTextOutputStream text(*m_stream, wxEOL_DOS, wxConvUTF8);
    text.WriteString(lines);
    text.WriteString("\n");
    // Flushed on every line so the file is up to date after each record.
    m_stream->Sync();
}
