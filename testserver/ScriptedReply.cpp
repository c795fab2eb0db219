/*
 * Builds the replies the local server sends. Each factory starts from a default reply (status 200,
 * empty body, no headers) and sets a body, status, flags or headers, and several build on others:
 * File on FileWithoutName on Raw, and Redirect, Stall and Trickle on Status. Headers are only ever
 * appended in order, so WithHeader with a name already present adds a second line instead of
 * replacing the first.
 */
#include "ScriptedReply.h"

#include "upgradesrpc.pb.h"

CScriptedReply CScriptedReply::Message(const lumorarpc::pbResponse& response)
{
    CScriptedReply reply;
    // The partial serializer does not fail on unset required fields, so an incomplete message
    // still goes out as it is.
    reply.body = response.SerializePartialAsString();
    reply.headers.emplace_back("Content-Type", "application/x-protobuf");
    return reply;
}

CScriptedReply CScriptedReply::File(const std::string& name, const std::string& content)
{
    CScriptedReply reply = FileWithoutName(content);
    reply.headers.emplace_back("fn", name);
    return reply;
}

CScriptedReply CScriptedReply::FileWithoutName(const std::string& content)
{
    return Raw(content, "application/octet-stream");
}

CScriptedReply CScriptedReply::Status(int status, const std::string& body)
{
    CScriptedReply reply;
    reply.status = status;
    reply.body = body;
    // An empty body gets no Content-Type, so Status(503) sends a bare status line and headers.
    if (!body.empty())
        reply.headers.emplace_back("Content-Type", "text/plain");
    return reply;
}

CScriptedReply CScriptedReply::Redirect(int status, const std::string& location)
{
    CScriptedReply reply = Status(status);
    reply.headers.emplace_back("Location", location);
    return reply;
}

CScriptedReply CScriptedReply::Raw(const std::string& body, const std::string& contentType)
{
    CScriptedReply reply;
    reply.body = body;
    if (!contentType.empty())
        reply.headers.emplace_back("Content-Type", contentType);
    return reply;
}

CScriptedReply CScriptedReply::Stall()
{
    CScriptedReply reply = Status(503);
    reply.stall = true;
    return reply;
}

CScriptedReply CScriptedReply::HangUp()
{
    CScriptedReply reply;
    reply.hangUp = true;
    return reply;
}

CScriptedReply CScriptedReply::Trickle(int intervalMs, size_t size)
{
    // The body is size dots, e.g. Trickle(100, 3) gives "..." with status 503. The server writes
    // such a body one byte per intervalMs.
    CScriptedReply reply = Status(503, std::string(size, '.'));
    reply.trickleMs = intervalMs;
    return reply;
}

CScriptedReply CScriptedReply::LargeFile(const std::string& name, uint64_t size, bool chunked)
{
    // The body stays empty and generatedSize tells the server to make size bytes itself, so a
    // large file takes no memory here. File's octet-stream type and "fn" header are kept.
    CScriptedReply reply = File(name, std::string());
    reply.generatedSize = size;
    reply.chunked = chunked;
    return reply;
}

CScriptedReply& CScriptedReply::WithHeader(const std::string& name, const std::string& value)
{
    headers.emplace_back(name, value);
    return *this;
}

std::vector<std::string> CScriptedReply::HeaderValues(const std::string& name) const
{
    std::vector<std::string> values;
    // Names match exactly and case-sensitively, so "content-type" does not find "Content-Type".
    for (const auto& header : headers)
        if (header.first == name)
            values.push_back(header.second);
    return values;
}
