#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

// Reads bytes back through protoc, an independent decoder of the schema.
inline std::string ProtocDecode(const std::string& type, const std::string& bytes)
{
    std::string path = ::testing::TempDir() + "/protoc-input-XXXXXX";
    const int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command = std::string(QV_PROTOC_PATH) + " --decode=" + type + " -I " + QV_PROTO_DIR
        + " qv734_upgradesRPC.proto < " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << command;
    return out;
}

