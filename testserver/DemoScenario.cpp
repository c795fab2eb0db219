#include "DemoScenario.h"

#include "ScenarioReplies.h"

#include <memory>

namespace {

std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

} // namespace

CScriptedReply DemoUpdateOffer()
{
    return UpdateReply("<html><body><p>A firmware update is available for your QV-734wifi.</p>"
                       "<p><a href=\"appevt:fwupdate\">Update now</a></p></body></html>",
        1);
}

std::string DemoImage()
{
    return Pattern(256 * 1024, 1);
}

std::string DemoPack()
{
    return Pattern(64 * 1024, 3);
}

std::string DemoFileName()
{
    return "web/index.htm";
}

std::string DemoFileContent()
{
    return "<html><body>QV-734wifi</body></html>\n";
}

CTestUpdateServer::Handler MakeDemoScenario()
{
    // Steps of the firmware update after the first request.
    auto step = std::make_shared<int>(0);
    return [step](const CRecordedRequest& record) {
        using Request = lumorarpc::pbRequest;
        // A reply's text shows once its commands have run and stays up
        // through the next step, so each text names the step that follows.
        // File replies carry no text: the utility titles the data pack's and
        // the other file's pages itself.
        switch (record.request.type()) {
        case Request::EUpdate:
            return DemoUpdateOffer();
        case Request::EFWUpdate:
            *step = 1;
            return CommandsReply("<p>Restarting the interface...</p>", 'S', std::string("\x14", 1));
        case Request::EResponses:
            if (*step == 1) {
                *step = 2;
                // The interface restarts into firmware reception (XMODEM).
                return CommandsReply("<p>Sending the firmware...</p>", 'S', std::string("\x06", 1));
            }
            if (*step == 2) {
                *step = 3;
                return CScriptedReply::File("image.bin", DemoImage());
            }
            break;
        case Request::EFWWritten:
            return CScriptedReply::File("pack.bin", DemoPack());
        case Request::EPackWritten:
            return CScriptedReply::File(DemoFileName(), DemoFileContent());
        case Request::EFileWritten:
            *step = 0;
            return TextReply(lumorarpc::pbResponse::EDisplayHtml, "<p>The firmware update is complete.</p>");
        default:
            break;
        }
        return RefusalReply("Unexpected request");
    };
}
