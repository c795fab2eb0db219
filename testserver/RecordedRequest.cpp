/*
 * Look-ups over a recorded request. Headers are matched by name regardless of ASCII case, with the
 * first match winning. The "call" part is found by its exact name. A missing item gives false or
 * an empty string.
 */
#include "RecordedRequest.h"

#include <strings.h>

bool CRecordedRequest::HasHeader(const std::string& name) const
{
    for (const auto& header : headers)
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

std::string CRecordedRequest::Header(const std::string& name) const
{
    for (const auto& header : headers)
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return header.second;
    return std::string();
}

std::string CRecordedRequest::Call() const
{
    for (const auto& part : parts)
        if (part.name == "call")
            return part.content;
    return std::string();
}
