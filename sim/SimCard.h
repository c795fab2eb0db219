#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Result codes of the device's file system, numbered as FatFs numbers them.
enum class FResult : uint8_t {
    Ok = 0,
    DiskErr,
    IntErr,
    NotReady,
    NoFile,
    NoPath,
    InvalidName,
    Denied,
    Exist,
    InvalidObject,
    WriteProtected,
    InvalidDrive,
    NotEnabled,
    NoFilesystem,
    MkfsAborted,
    Timeout,
    Locked,
    NotEnoughCore,
    TooManyOpenFiles,
    InvalidParameter
};

// The device's memory card: a small FAT-like file system held in memory, and
// the device side of the file channel. Handle takes the data of one
// file-channel frame from the host (operation code first) and gives the data
// of the frames the device sends back. Not thread-safe: one caller at a time.
class SimCard {
public:
    using Bytes = std::vector<uint8_t>;
    // Data of each frame sent back, in order; empty when the device stays silent.
    using Frames = std::vector<Bytes>;

    static constexpr uint8_t kOpOpen = 2;
    static constexpr uint8_t kOpClose = 3;
    static constexpr uint8_t kOpWrite = 4;
    static constexpr uint8_t kOpCbVersion = 5;
    static constexpr uint8_t kOpExtraInfo = 13;
    static constexpr uint8_t kModeWrite = 1;
    static constexpr uint8_t kModeMakeDir = 3;
    static constexpr size_t kPathSize = 55;
    static constexpr size_t kOpenRequestSize = 57;
    static constexpr size_t kSdDetailsSize = 31;

    // The kinds of request that faults are aimed at.
    enum class Request { MakeDir, OpenFile, Write, Close, CbVersion, ExtraInfo, Other };

    SimCard();

    Frames Handle(const Bytes& request);
    Frames Handle(const uint8_t* data, size_t size) { return Handle(Bytes(data, data + size)); }
    static Request Classify(const Bytes& request);

    // Card state.
    void SetCapacity(uint64_t bytes) { capacity_ = bytes; }
    uint64_t Capacity() const { return capacity_; }
    uint64_t UsedBytes() const;
    uint64_t FreeBytes() const;
    // Without a card every file-system request answers NotReady.
    void SetPresent(bool present) { present_ = present; }
    void SetWriteProtected(bool on) { writeProtected_ = on; }

    // What the code-block version and information requests return.
    void SetCodeBlockVersion(uint8_t major, uint16_t minor, uint16_t dataPack);
    const std::array<uint8_t, 5>& CodeBlockVersion() const { return cbVersion_; }
    void SetExtraInfo(const std::array<uint8_t, 10>& info) { extraInfo_ = info; }
    const std::array<uint8_t, 10>& ExtraInfo() const { return extraInfo_; }

    // The payload of the memory-card details command: the identity bytes with
    // bytes 17..20 holding the capacity in KiB, little-endian.
    std::array<uint8_t, kSdDetailsSize> SdDetails() const;
    void SetSdIdentity(const std::array<uint8_t, kSdDetailsSize>& identity) { sdIdentity_ = identity; }

    // Content, for setting up and inspecting. Paths use '/' or '\', with or
    // without a leading separator; names compare case-insensitively.
    bool AddDirectory(const std::string& path);
    bool AddFile(const std::string& path, const Bytes& content);
    std::vector<std::string> Files() const;       // "/dir/name", sorted
    std::vector<std::string> Directories() const; // "/dir", sorted
    bool FileExists(const std::string& path) const;
    bool DirectoryExists(const std::string& path) const;
    std::optional<Bytes> FileContent(const std::string& path) const;
    std::optional<std::string> OpenFilePath() const;
    // Every request handled, in order, as it came.
    const std::vector<Bytes>& Requests() const { return requests_; }

    // Faults, each used by one request of its kind, in the order given.
    // FailNext: the request is not carried out and answers the result code.
    void FailNext(Request kind, FResult result, unsigned times = 1);
    // SilenceNext: the request is ignored and nothing comes back.
    void SilenceNext(Request kind, unsigned times = 1);
    // AddStaleBytes: the request is carried out and the bytes follow its
    // reply, in the same frame or in a frame of their own.
    void AddStaleBytes(Request kind, const Bytes& bytes, bool ownFrame = false, unsigned times = 1);
    // ReplaceNextReply: the request is carried out and these frames go back instead.
    void ReplaceNextReply(Request kind, const Frames& reply);
    // Writes take at most this many bytes each (0 lifts the limit).
    void SetWriteLimit(unsigned maxBytes) { writeLimit_ = maxBytes; }
    // The next writes take at most these counts, one each.
    void QueueWriteCounts(const std::vector<unsigned>& counts);
    void ClearFaults();

private:
    struct Entry {
        std::string path; // as created, "/a/b"
        bool directory = false;
        Bytes content;
    };
    struct Fault {
        enum class Kind { Fail, Silence, Stale, Replace } kind = Kind::Fail;
        FResult result = FResult::Ok;
        Bytes bytes;
        bool ownFrame = false;
        Frames reply;
    };
    struct ParsedPath {
        FResult result = FResult::Ok;
        std::vector<std::string> parts;
    };

    Bytes Execute(Request kind, const Bytes& request);
    Bytes Open(const Bytes& request);
    Bytes Write(const Bytes& request);
    Bytes Close();
    FResult MakeDirectory(const ParsedPath& path);
    FResult OpenForWriting(const ParsedPath& path);
    static ParsedPath Parse(const std::string& path);
    static std::string Join(const std::vector<std::string>& parts, size_t count);
    static std::string Key(const std::string& path);
    bool ParentIsDirectory(const std::vector<std::string>& parts) const;
    const Entry* Find(const std::string& path) const;
    unsigned TakeWriteCount(size_t offered);
    std::optional<Fault> TakeFault(Request kind);

    std::map<std::string, Entry> entries_; // by folded path
    std::optional<std::string> openKey_;
    size_t position_ = 0;
    uint64_t capacity_ = 8ull << 30;
    bool present_ = true;
    bool writeProtected_ = false;
    std::array<uint8_t, 5> cbVersion_{};
    std::array<uint8_t, 10> extraInfo_{};
    std::array<uint8_t, kSdDetailsSize> sdIdentity_{};
    unsigned writeLimit_ = 0;
    std::deque<unsigned> writeCounts_;
    std::map<Request, std::deque<Fault>> faults_;
    std::vector<Bytes> requests_;
};

} // namespace sim
