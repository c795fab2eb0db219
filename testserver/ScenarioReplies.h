#pragma once

#include "ScriptedReply.h"
#include "upgradesrpc.pb.h"

#include <string>

// Message replies the scenarios are made of.
CScriptedReply CommandsReply(const std::string& html, int channel, const std::string& data);
CScriptedReply TextReply(lumorarpc::pbResponse::ResponseType type, const std::string& html);
// An update check's answer: available < 0 leaves fwUpdateAvailable out.
CScriptedReply UpdateReply(const std::string& html, int available);
CScriptedReply RefusalReply(const std::string& text);
