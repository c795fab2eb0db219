// Which link texts pass through the catalog: a catalog that marks every
// text it knows shows exactly which ones were looked up.

#include "LinkTestSupport.h"

#include <wx/translation.h>

#include <cstring>

namespace {

// Every text here gets a marked translation. The last four are texts the link must show
// untranslated, catalogued so that a wrongful lookup would show markers.
const char* const kCatalogued[] = {
    "Link error received from interface",
    "Link error received from interface: %s",
    "Invalid response received from interface",
    "Interface firmware is corrupt",
    "Timeout while receiving data",
    "Error in protocol:%d",
    "Invalid link command",
    "Receive timeout",
    "Invalid sync byte",
    "Failed to resolve domain name",
    "Unknown link error",
    "Port not initialized",
    "Failed to open file: %d",
    "Failed to write file: %d",
    "Failed to close file: %d",
    // Texts that must not be looked up, present so a lookup would show.
    "Failed to reset interface",
    "Timeout while reading",
    "Write error",
    "Access denied due to prohibited access",
};

// The empty id is the .mo header entry, whose translation carries the charset; every other text
// translates to itself inside << and >>.
std::string Marked(const std::string& text)
{
    return text.empty() ? "Content-Type: text/plain; charset=UTF-8\n" : "<<" + text + ">>";
}

// A GNU .mo image: header, the two string tables, then the strings.
wxScopedCharBuffer MoImage()
{
    // Entry 0 is the empty header id, so n is one more than the catalogued texts: 20 here.
    std::vector<std::string> ids{""};
    for (const char* text : kCatalogued)
        ids.push_back(text);
    const uint32_t n = static_cast<uint32_t>(ids.size());
    // Header words: magic, revision 0, string count n, originals table at byte 28, translations
    // table at 28 + 8n, hash table size 0, hash offset. With no hash table, strings start at 28 +
    // 16n; for n = 20 the tables sit at 28 and 188 and the strings at 348.
    std::vector<uint32_t> words{0x950412de, 0, n, 28, 28 + 8 * n, 0, 28 + 16 * n};
    std::string strings;
    const uint32_t base = 28 + 16 * n;
    std::vector<uint32_t> originals, translations;
    for (const auto& id : ids) {
        originals.push_back(static_cast<uint32_t>(id.size()));
        // Each table entry is a length without the terminating NUL, then an absolute offset into
        // the image.
        originals.push_back(base + static_cast<uint32_t>(strings.size()));
        strings += id + '\0';
    }
    for (const auto& id : ids) {
        const std::string t = Marked(id);
        translations.push_back(static_cast<uint32_t>(t.size()));
        translations.push_back(base + static_cast<uint32_t>(strings.size()));
        strings += t + '\0';
    }
    words.insert(words.end(), originals.begin(), originals.end());
    words.insert(words.end(), translations.begin(), translations.end());
    // Words are copied in host byte order; a .mo reader tells the byte order from how the magic
    // word reads.
    std::string image(words.size() * 4, '\0');
    std::memcpy(&image[0], words.data(), image.size());
    image += strings;
    wxCharBuffer buffer(image.size());
    std::memcpy(buffer.data(), image.data(), image.size());
    return buffer;
}

class CMarkingLoader : public wxTranslationsLoader {
public:
    // Every domain asked for gets the same marked catalog.
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromData(MoImage(), domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString langs;
        langs.Add("fr");
        return langs;
    }
};

class LinkTranslationTest : public LinkTest {
protected:
    // The translations object is installed globally with French and the marking loader. AddCatalog
    // must succeed, or no lookup could show its markers.
    void SetUp() override
    {
        LinkTest::SetUp();
        auto* translations = new wxTranslations;
        translations->SetLanguage("fr");
        translations->SetLoader(new CMarkingLoader);
        wxTranslations::Set(translations);
        ASSERT_TRUE(translations->AddCatalog("qvlinktest"));
    }
    void TearDown() override
    {
        // Uninstalling the catalog before the base check keeps later tests free of the markers.
        wxTranslations::Set(nullptr);
        LinkTest::TearDown();
    }
};

TEST_F(LinkTranslationTest, TranslatedAndUntranslatedTexts)
{
    using lumora::CLinkException;
    // Exceptions built from a code look their text up; one built from a wxString keeps it
    // untranslated. For code 9 the format "Error in protocol:%d" is looked up, then filled in.
    EXPECT_STREQ(CLinkException(0).what(), "<<Link error received from interface>>");
    EXPECT_STREQ(CLinkException(0, "x").what(), "<<Link error received from interface: x>>");
    EXPECT_STREQ(CLinkException(1).what(), "<<Invalid response received from interface>>");
    EXPECT_STREQ(CLinkException(2).what(), "<<Interface firmware is corrupt>>");
    EXPECT_STREQ(CLinkException(3).what(), "<<Timeout while receiving data>>");
    EXPECT_STREQ(CLinkException(9).what(), "<<Error in protocol:9>>");
    EXPECT_STREQ(CLinkException(wxString("Failed to reset interface")).what(), "Failed to reset interface");
    EXPECT_EQ(link.GetLinkErrorText(1), "<<Invalid link command>>");
    EXPECT_EQ(link.GetLinkErrorText(4), "<<Receive timeout>>");
    EXPECT_EQ(link.GetLinkErrorText(9), "<<Invalid sync byte>>");
    EXPECT_EQ(link.GetLinkErrorText(15), "<<Failed to resolve domain name>>");
    // 2 has no own text here and falls back to "Unknown link error".
    EXPECT_EQ(link.GetLinkErrorText(2), "<<Unknown link error>>");

    CLink bare;
    unsigned char byte = 0;
    // Without a port, the read paths report the translated text and the send and write paths the
    // untranslated one.
    EXPECT_EQ(Catch([&] { bare.ReadReply(0x4D); }).message, "<<Port not initialized>>");
    EXPECT_EQ(Catch([&] { bare.ReadStream(bare.ReceiveQueue(4), 4, &byte, 1); }).message, "<<Port not initialized>>");
    EXPECT_EQ(Catch([&] { bare.SendCommand(CLinkPacket(1, nullptr, 0, 0x54)); }).message, "Port not initialized");
    EXPECT_EQ(Catch([&] { bare.WriteStream(4, &byte, 1); }).message, "Port not initialized");

    // Replies in order: reset answered 00, version answered with silence, then file open, write
    // and close on stream channel 4 answered 08, 03 and 09. These are the codes the messages below
    // carry.
    port.ExpectWrite(Frame(0x54, 0x01)).Send(Frame(0x54, 0x00))
        .ExpectWrite(Frame(0x54, 0x02)).Timeout()
        .ExpectWrite(StreamFrame(4, Concat({Hex("02 01"), Bytes(55, 0)}))).Send(StreamFrame(4, Hex("02 08")))
        .ExpectWrite(StreamFrame(4, Hex("04 01"))).Send(StreamFrame(4, Hex("04 03 00")))
        .ExpectWrite(StreamFrame(4, Hex("03"))).Send(StreamFrame(4, Hex("03 09")));
    EXPECT_EQ(Catch([&] { link.ResetInterface(); }).message, "Failed to reset interface");
    unsigned char version[3];
    EXPECT_EQ(Catch([&] { link.GetVersion(version); }).message, "Timeout while reading");
    unsigned char open[57] = {0, 1};
    EXPECT_EQ(Catch([&] { link.FileOpen(open); }).message, "<<Failed to open file: 8>>");
    EXPECT_TRUE(log.Contains("Access denied due to prohibited access"));
    // Log lines never go through the catalog: the card's text is logged untranslated and no marker
    // appears anywhere in the log.
    EXPECT_FALSE(log.Contains("<<"));
    EXPECT_EQ(Catch([&] { link.FileWrite(&open[1], 1); }).message, "<<Failed to write file: 3>>");
    EXPECT_EQ(Catch([&] { link.FileClose(); }).message, "<<Failed to close file: 9>>");
}

} // namespace
