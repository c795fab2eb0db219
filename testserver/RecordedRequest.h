#pragma once

#include "upgradesrpc.pb.h"

#include <string>
#include <utility>
#include <vector>

// One request as the local server received it, with what its checks found.
struct CRecordedRequest {
    struct Part {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };

    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::vector<Part> parts;
    // The "call" part decoded; parsed is false when it is no complete
    // request (what did decode stays in request).
    lumorarpc::pbRequest request;
    bool parsed = false;
    // Every broken rule of the request's form; empty for a proper request.
    std::vector<std::string> problems;

    bool HasHeader(const std::string& name) const; // name case-insensitive
    std::string Header(const std::string& name) const; // first value, or empty
    std::string Call() const; // the "call" part's bytes, or empty
};
