/*
 * Builds the protobuf responses the scenarios reply with and wraps each as a scripted message
 * reply. They cover a commands reply holding one interface command, an HTML page of a chosen type,
 * an update-check answer and an error.
 */
#include "ScenarioReplies.h"

CScriptedReply CommandsReply(const std::string& html, int channel, const std::string& data)
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::ECommands);
    response.set_displayhtml(html);
    auto* command = response.add_ifcommands();
    command->set_channel(channel);
    command->set_data(data);
    return CScriptedReply::Message(response);
}

CScriptedReply TextReply(lumorarpc::pbResponse::ResponseType type, const std::string& html)
{
    lumorarpc::pbResponse response;
    response.set_type(type);
    response.set_displayhtml(html);
    return CScriptedReply::Message(response);
}

CScriptedReply UpdateReply(const std::string& html, int available)
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::EUpdateResponse);
    auto* update = response.mutable_updateresponse();
    update->set_latestversion("2.0");
    // The flag is set only for 0 or more, so -1 sends a reply without it, which differs from one
    // saying false; any nonzero value means true.
    if (available >= 0)
        update->set_fwupdateavailable(available != 0);
    update->set_updatehtml(html);
    return CScriptedReply::Message(response);
}

CScriptedReply RefusalReply(const std::string& text)
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::EError);
    response.set_error(text);
    return CScriptedReply::Message(response);
}
