#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumorarpc {
class pbResponse;
}

// One answer of the local server, exactly as it goes on the wire.
struct CScriptedReply {
    int status = 200;
    std::string body;
    // Never answered: the request is held until the server stops.
    bool stall = false;
    // In order, names spelled as given; "Content-Type" is one of them.
    std::vector<std::pair<std::string, std::string>> headers;

    // A serialized reply (partial: a missing type goes out as it is).
    static CScriptedReply Message(const lumorarpc::pbResponse& response);
    // A file reply: "application/octet-stream" with its name in "fn".
    static CScriptedReply File(const std::string& name, const std::string& content);
    static CScriptedReply FileWithoutName(const std::string& content);
    static CScriptedReply Status(int status, const std::string& body = std::string());
    static CScriptedReply Redirect(int status, const std::string& location);
    // Any body with any content type (empty type: no Content-Type header).
    static CScriptedReply Raw(const std::string& body, const std::string& contentType);
    // A server that has taken the request and then sends nothing.
    static CScriptedReply Stall();

    CScriptedReply& WithHeader(const std::string& name, const std::string& value);
    CScriptedReply& WithCookie(const std::string& value) { return WithHeader("Set-Cookie", value); }

    // Every value of the header named exactly name, in order.
    std::vector<std::string> HeaderValues(const std::string& name) const;
};
