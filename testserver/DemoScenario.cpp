#include "DemoScenario.h"

#include <memory>

namespace {

std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

CScriptedReply Commands(const std::string& html, int channel, const std::string& data)
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::ECommands);
    response.set_displayhtml(html);
    auto* command = response.add_ifcommands();
    command->set_channel(channel);
    command->set_data(data);
    return CScriptedReply::Message(response);
}

CScriptedReply Text(lumorarpc::pbResponse::ResponseType type, const std::string& html)
{
    lumorarpc::pbResponse response;
    response.set_type(type);
    response.set_displayhtml(html);
    return CScriptedReply::Message(response);
}

CScriptedReply UpdateOffer()
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::EUpdateResponse);
    auto* update = response.mutable_updateresponse();
    update->set_latestversion("2.0");
    update->set_fwupdateavailable(true);
    update->set_updatehtml("<html><body><p>A firmware update is available for your QV-734wifi.</p>"
                           "<p><a href=\"appevt:fwupdate\">Update now</a></p></body></html>");
    return CScriptedReply::Message(response);
}

CScriptedReply Refusal(const std::string& text)
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::EError);
    response.set_error(text);
    return CScriptedReply::Message(response);
}

} // namespace

std::string DemoImage()
{
    return Pattern(4 * 1024 + 77, 1);
}

std::string DemoPack()
{
    return Pattern(1500, 3);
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
        switch (record.request.type()) {
        case Request::EUpdate:
            return UpdateOffer();
        case Request::EFWUpdate:
            *step = 1;
            return Commands("<p>Reading the interface's versions...</p>", 'S', std::string("\x14", 1));
        case Request::EResponses:
            if (*step == 1) {
                *step = 2;
                // The interface restarts into firmware reception (XMODEM).
                return Commands("<p>Restarting the interface...</p>", 'S', std::string("\x06", 1));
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
            return Text(lumorarpc::pbResponse::EDisplayHtml, "<p>The firmware update is complete.</p>");
        default:
            break;
        }
        return Refusal("Unexpected request");
    };
}
