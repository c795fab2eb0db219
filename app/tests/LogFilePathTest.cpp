/*
 * Tests how QV734WiFiApp::ChooseLogFilePath names a run's log file: one name per calendar day,
 * then -1, -2 and on for later runs that day, taking the lowest free number. Each test gets a
 * fresh empty directory: a temporary file name is removed and recreated as a directory. Next
 * creates the chosen file, so the following call finds the name taken.
 */
#include "QV734WiFiApp.h"

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/filename.h>

#include <unistd.h>

namespace {

class LogFilePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = wxFileName::CreateTempFileName("qvlog");
        wxRemoveFile(m_dir);
        ASSERT_TRUE(wxFileName::Mkdir(m_dir));
    }
    void TearDown() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    wxString Next(const wxDateTime& date)
    {
        const wxString path = QV734WiFiApp::ChooseLogFilePath(m_dir, date);
        wxFFile(path, "w").Close(); // this run takes the name
        return wxFileName(path).GetFullName();
    }

    wxString m_dir;
};

TEST_F(LogFilePathTest, SameDayCountsUpAndTheNextDayStartsAgain)
{
    const wxDateTime day(5, wxDateTime::Jan, 2026, 9, 30);
    EXPECT_EQ(Next(day), "qv734wifiUtility-2026-01-05.log");
    EXPECT_EQ(Next(day), "qv734wifiUtility-2026-01-05-1.log");
    // 14 hours after 09:30 is 23:30 the same day, so the count goes on to 2.
    EXPECT_EQ(Next(day + wxTimeSpan::Hours(14)), "qv734wifiUtility-2026-01-05-2.log");
    EXPECT_EQ(Next(wxDateTime(6, wxDateTime::Jan, 2026, 0, 1)), "qv734wifiUtility-2026-01-06.log");
    EXPECT_EQ(Next(wxDateTime(6, wxDateTime::Jan, 2026, 23, 59)), "qv734wifiUtility-2026-01-06-1.log");
}

TEST_F(LogFilePathTest, AGapInTheSeriesIsFilledFirst)
{
    const wxDateTime day(5, wxDateTime::Jan, 2026);
    wxFFile(m_dir + "/qv734wifiUtility-2026-01-05.log", "w").Close();
    wxFFile(m_dir + "/qv734wifiUtility-2026-01-05-2.log", "w").Close();
    EXPECT_EQ(Next(day), "qv734wifiUtility-2026-01-05-1.log");
    EXPECT_EQ(Next(day), "qv734wifiUtility-2026-01-05-3.log");
}

TEST_F(LogFilePathTest, ALinkOfTheNameTakesItEvenWhenItLeadsNowhere)
{
    const wxDateTime day(5, wxDateTime::Jan, 2026);
    // A dangling link holds the name, so the next number is chosen and the link's target is never
    // created.
    ASSERT_EQ(symlink((m_dir + "/nowhere").fn_str(), (m_dir + "/qv734wifiUtility-2026-01-05.log").fn_str()), 0);
    EXPECT_EQ(Next(day), "qv734wifiUtility-2026-01-05-1.log");
    EXPECT_FALSE(wxFileName::Exists(m_dir + "/nowhere"));
}

} // namespace
