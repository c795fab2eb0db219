/*
 * Keeps the card's files and directories in a map keyed by the upper-cased joined path, and
 * answers file-channel requests. Handle classifies each request by its first byte and takes at
 * most one queued fault of that kind. Unless the fault fails or silences the request, Execute then
 * opens, writes, closes or returns version data. At most one file is open at a time, held in
 * openKey_ with the write offset position_; Close or a failed open clears it. The setup and
 * inspection methods use the same Parse, Join and Key helpers as the protocol side, so content
 * added by a test is found by host requests and the reverse.
 */
#include "SimCard.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sim {

namespace {

bool IsSeparator(char c)
{
    // Both slash kinds split parts, so "a\b" and "/a/b" name the same entry.
    return c == '/' || c == '\\';
}

bool IsValidNameChar(unsigned char c)
{
    // Rejects control bytes, DEL and the listed punctuation, while bytes from 0x80 up pass. The c
    // >= 0x20 test also keeps 0 away from strchr, which would match the terminator.
    return c >= 0x20 && c != 0x7F && !std::strchr("\"*:<>?|", c);
}

} // namespace

SimCard::SimCard()
{
    // Sets the default answer to the code-block version request until a caller sets another.
    SetCodeBlockVersion(0, 70, 100);
    // A plausible card identity; the fields are only shown, never interpreted.
    const char oem[] = "SD";
    const char product[] = "SU08G";
    sdIdentity_[1] = 0x03;
    std::memcpy(&sdIdentity_[2], oem, 2);
    std::memcpy(&sdIdentity_[4], product, 5);
    sdIdentity_[10] = 0x80;
    sdIdentity_[15] = 6;
    sdIdentity_[16] = 24;
    sdIdentity_[30] = 2;
}

SimCard::Request SimCard::Classify(const Bytes& request)
{
    // An empty request classifies as Other; Handle returns before classifying one.
    if (request.empty())
        return Request::Other;
    switch (request[0]) {
    case kOpOpen:
        // Only an open whose mode byte is kModeMakeDir creates a directory; any other mode, or a
        // one-byte open, counts as a file open.
        return request.size() > 1 && request[1] == kModeMakeDir ? Request::MakeDir : Request::OpenFile;
    case kOpWrite:
        return Request::Write;
    case kOpClose:
        return Request::Close;
    case kOpCbVersion:
        return Request::CbVersion;
    case kOpExtraInfo:
        return Request::ExtraInfo;
    default:
        return Request::Other;
    }
}

SimCard::Frames SimCard::Handle(const Bytes& request)
{
    // Every request, empty ones included, is logged before any fault applies.
    requests_.push_back(request);
    if (request.empty())
        return {};
    const Request kind = Classify(request);
    // One fault of this kind is consumed per request, whatever the fault's kind.
    std::optional<Fault> fault = TakeFault(kind);
    if (fault && fault->kind == Fault::Kind::Silence)
        return {};
    if (fault && fault->kind == Fault::Kind::Fail) {
        // A failure answers with the operation code and the scripted result. A write also gets a
        // zero byte count, giving the three-byte shape of a normal write reply.
        Bytes data{request[0], static_cast<uint8_t>(fault->result)};
        if (kind == Request::Write)
            data.push_back(0);
        return {data};
    }
    // Replace and Stale faults still carry out the request, so the card's state changes as it
    // would without them.
    Frames reply{Execute(kind, request)};
    if (fault && fault->kind == Fault::Kind::Replace)
        return fault->reply;
    if (fault && fault->kind == Fault::Kind::Stale) {
        // With ownFrame, the bytes go out as an extra frame after the reply; otherwise they are
        // appended to the single reply frame.
        if (fault->ownFrame)
            reply.push_back(fault->bytes);
        else
            reply.back().insert(reply.back().end(), fault->bytes.begin(), fault->bytes.end());
    }
    return reply;
}

SimCard::Bytes SimCard::Execute(Request kind, const Bytes& request)
{
    const uint8_t op = request[0];
    switch (kind) {
    case Request::MakeDir:
    case Request::OpenFile:
        return Open(request);
    case Request::Write:
        return Write(request);
    case Request::Close:
        return Close();
    case Request::CbVersion: {
        Bytes reply{op};
        reply.insert(reply.end(), cbVersion_.begin(), cbVersion_.end());
        return reply;
    }
    case Request::ExtraInfo: {
        Bytes reply{op};
        reply.insert(reply.end(), extraInfo_.begin(), extraInfo_.end());
        return reply;
    }
    case Request::Other:
        break;
    }
    // Unknown operation codes answer InvalidParameter under their own code.
    return {op, static_cast<uint8_t>(FResult::InvalidParameter)};
}

SimCard::Bytes SimCard::Open(const Bytes& request)
{
    FResult result = FResult::InvalidParameter;
    if (request.size() >= 2) {
        // The path is at most kPathSize bytes from byte 2 and ends at the first zero byte or at
        // that limit; a 57-byte request with no zero gives a 55-character path.
        const size_t end = std::min(request.size(), 2 + kPathSize);
        auto first = request.begin() + 2;
        auto last = std::find(first, request.begin() + end, 0);
        const ParsedPath path = Parse(std::string(first, last));
        // The checks run in order: card missing, bad path, write protection, then mode. A mode
        // that is neither makedir nor write keeps InvalidParameter.
        if (!present_)
            result = FResult::NotReady;
        else if (path.result != FResult::Ok)
            result = path.result;
        else if (writeProtected_)
            result = FResult::WriteProtected;
        else if (request[1] == kModeMakeDir)
            result = MakeDirectory(path);
        else if (request[1] == kModeWrite)
            result = OpenForWriting(path);
    }
    // Like f_open, a failed open leaves the file object invalid.
    if (result != FResult::Ok && Classify(request) == Request::OpenFile)
        openKey_.reset();
    // Only a failed file open drops the open file; a failed directory creation leaves it open.
    return {kOpOpen, static_cast<uint8_t>(result)};
}

SimCard::Bytes SimCard::Write(const Bytes& request)
{
    if (!present_)
        return {kOpWrite, static_cast<uint8_t>(FResult::NotReady), 0};
    if (!openKey_)
        return {kOpWrite, static_cast<uint8_t>(FResult::InvalidObject), 0};
    // The offered size excludes the operation code; Handle has already ruled out an empty request.
    // The count taken can be smaller than offered, down to 0.
    const unsigned count = TakeWriteCount(request.size() - 1);
    Bytes& content = entries_[*openKey_].content;
    // Writing past the end first grows the file with zero bytes: at position 10 with count 5, a
    // 12-byte file becomes 15 bytes.
    if (content.size() < position_ + count)
        content.resize(position_ + count);
    std::copy_n(request.begin() + 1, count, content.begin() + position_);
    position_ += count;
    return {kOpWrite, static_cast<uint8_t>(FResult::Ok), static_cast<uint8_t>(count)};
}

SimCard::Bytes SimCard::Close()
{
    FResult result = FResult::Ok;
    if (!present_)
        result = FResult::NotReady;
    else if (!openKey_)
        result = FResult::InvalidObject;
    // The file and position are cleared even when the close reports an error.
    openKey_.reset();
    position_ = 0;
    return {kOpClose, static_cast<uint8_t>(result)};
}

unsigned SimCard::TakeWriteCount(size_t offered)
{
    // The limits apply in turn: 255 (the reply holds the count in one byte), writeLimit_, the next
    // queued count, then free space. With 300 offered, a limit of 100, a queued 40 and 20 bytes
    // free, the write takes 20.
    size_t count = std::min<size_t>(offered, 255);
    if (writeLimit_ != 0)
        count = std::min<size_t>(count, writeLimit_);
    if (!writeCounts_.empty()) {
        count = std::min<size_t>(count, writeCounts_.front());
        // Each write consumes one queued count, even when a lower limit wins.
        writeCounts_.pop_front();
    }
    // A full card takes what fits, as f_write does, and reports no error.
    return static_cast<unsigned>(std::min<uint64_t>(count, FreeBytes()));
}

FResult SimCard::MakeDirectory(const ParsedPath& path)
{
    // Keys are case-folded, so "/A/b" exists already when "/a/B" was created, and Exist is
    // returned.
    const std::string key = Key(Join(path.parts, path.parts.size()));
    if (entries_.count(key))
        return FResult::Exist;
    if (!ParentIsDirectory(path.parts))
        return FResult::NoPath;
    // The entry keeps the caller's spelling for listing; only the key is folded.
    entries_[key] = Entry{Join(path.parts, path.parts.size()), true, {}};
    return FResult::Ok;
}

FResult SimCard::OpenForWriting(const ParsedPath& path)
{
    const std::string name = Join(path.parts, path.parts.size());
    const std::string key = Key(name);
    auto it = entries_.find(key);
    // An existing directory cannot be opened as a file.
    if (it != entries_.end() && it->second.directory)
        return FResult::Denied;
    if (!ParentIsDirectory(path.parts))
        return FResult::NoPath;
    // Opening for writing replaces the file; a file still open is closed first.
    if (it == entries_.end())
        entries_[key] = Entry{name, false, {}};
    else
        it->second.content.clear();
    // openKey_ is replaced outright, so a file that was open keeps what was written to it; the new
    // file's position starts at zero.
    openKey_ = key;
    position_ = 0;
    return FResult::Ok;
}

SimCard::ParsedPath SimCard::Parse(const std::string& path)
{
    ParsedPath parsed;
    std::string rest = path;
    // An optional "0:" prefix is dropped, and any other character before ':' gives InvalidDrive:
    // "0:/a" yields parts {"a"}, while "1:/a" fails.
    if (rest.size() >= 2 && rest[1] == ':') {
        if (rest[0] != '0') {
            parsed.result = FResult::InvalidDrive;
            return parsed;
        }
        rest.erase(0, 2);
    }
    std::string part;
    // The loop runs one step past the end, so the last part is flushed at i == size.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || IsSeparator(rest[i])) {
            // Dot parts are rejected rather than resolved.
            if (part == "." || part == "..") {
                parsed.result = FResult::InvalidName;
                return parsed;
            }
            // Empty parts from leading, trailing or doubled separators are skipped, so "//a//b/"
            // yields {"a", "b"}.
            if (!part.empty())
                parsed.parts.push_back(part);
            part.clear();
        } else if (!IsValidNameChar(static_cast<unsigned char>(rest[i]))) {
            parsed.result = FResult::InvalidName;
            return parsed;
        } else {
            part += rest[i];
        }
    }
    // A path with no parts, such as "" or "/", is invalid.
    if (parsed.parts.empty())
        parsed.result = FResult::InvalidName;
    return parsed;
}

std::string SimCard::Join(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    // Each part gets a leading '/': {"a", "b"} with count 2 gives "/a/b", and count 0 gives "".
    for (size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path;
}

std::string SimCard::Key(const std::string& path)
{
    std::string key = path;
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

bool SimCard::ParentIsDirectory(const std::vector<std::string>& parts) const
{
    // Top-level entries have the root as parent, and the root needs no entry.
    if (parts.size() <= 1)
        return true;
    auto it = entries_.find(Key(Join(parts, parts.size() - 1)));
    return it != entries_.end() && it->second.directory;
}

const SimCard::Entry* SimCard::Find(const std::string& path) const
{
    const ParsedPath parsed = Parse(path);
    if (parsed.result != FResult::Ok)
        return nullptr;
    auto it = entries_.find(Key(Join(parsed.parts, parsed.parts.size())));
    return it == entries_.end() ? nullptr : &it->second;
}

uint64_t SimCard::UsedBytes() const
{
    uint64_t used = 0;
    for (const auto& item : entries_)
        used += item.second.content.size();
    return used;
}

uint64_t SimCard::FreeBytes() const
{
    const uint64_t used = UsedBytes();
    // Clamped at zero, so a capacity set below current use leaves 0 free rather than wrapping.
    return used >= capacity_ ? 0 : capacity_ - used;
}

void SimCard::SetCodeBlockVersion(uint8_t major, uint16_t minor, uint16_t dataPack)
{
    // Minor and data pack are stored little-endian: minor 70 becomes bytes 70, 0.
    cbVersion_ = {major, static_cast<uint8_t>(minor & 0xFF), static_cast<uint8_t>(minor >> 8),
                  static_cast<uint8_t>(dataPack & 0xFF), static_cast<uint8_t>(dataPack >> 8)};
}

std::array<uint8_t, SimCard::kSdDetailsSize> SimCard::SdDetails() const
{
    std::array<uint8_t, kSdDetailsSize> details = sdIdentity_;
    // 8 GiB is 8388608 KiB, stored at bytes 17..20 as 00 00 80 00; the value is capped at
    // 0xFFFFFFFF KiB.
    const uint32_t kib = static_cast<uint32_t>(std::min<uint64_t>(capacity_ >> 10, 0xFFFFFFFFu));
    for (int i = 0; i < 4; ++i)
        details[17 + i] = static_cast<uint8_t>(kib >> (8 * i));
    return details;
}

bool SimCard::AddDirectory(const std::string& path)
{
    const ParsedPath parsed = Parse(path);
    if (parsed.result != FResult::Ok)
        return false;
    // Creates each missing ancestor in turn, "/a" then "/a/b". A file found on the way fails the
    // call, but directories created before it remain.
    for (size_t i = 1; i <= parsed.parts.size(); ++i) {
        const std::string name = Join(parsed.parts, i);
        auto it = entries_.find(Key(name));
        if (it == entries_.end())
            entries_[Key(name)] = Entry{name, true, {}};
        else if (!it->second.directory)
            return false;
    }
    return true;
}

bool SimCard::AddFile(const std::string& path, const Bytes& content)
{
    ParsedPath parsed = Parse(path);
    if (parsed.result != FResult::Ok)
        return false;
    const std::string name = Join(parsed.parts, parsed.parts.size());
    // Parent directories are created first, with AddDirectory's rules.
    if (parsed.parts.size() > 1 && !AddDirectory(Join(parsed.parts, parsed.parts.size() - 1)))
        return false;
    auto it = entries_.find(Key(name));
    if (it != entries_.end() && it->second.directory)
        return false;
    // An existing file's content is replaced.
    entries_[Key(name)] = Entry{name, false, content};
    return true;
}

std::vector<std::string> SimCard::Files() const
{
    std::vector<std::string> files;
    for (const auto& item : entries_)
        if (!item.second.directory)
            files.push_back(item.second.path);
    // Sorting uses the stored spelling, so listing order is case-sensitive even though lookup is
    // not.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> SimCard::Directories() const
{
    std::vector<std::string> dirs;
    for (const auto& item : entries_)
        if (item.second.directory)
            dirs.push_back(item.second.path);
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

bool SimCard::FileExists(const std::string& path) const
{
    const Entry* entry = Find(path);
    return entry && !entry->directory;
}

bool SimCard::DirectoryExists(const std::string& path) const
{
    const Entry* entry = Find(path);
    return entry && entry->directory;
}

std::optional<SimCard::Bytes> SimCard::FileContent(const std::string& path) const
{
    const Entry* entry = Find(path);
    if (!entry || entry->directory)
        return std::nullopt;
    return entry->content;
}

std::optional<std::string> SimCard::OpenFilePath() const
{
    if (!openKey_)
        return std::nullopt;
    // at relies on the open entry still being in the map; no method here removes entries.
    return entries_.at(*openKey_).path;
}

void SimCard::FailNext(Request kind, FResult result, unsigned times)
{
    // One fault is queued per repetition: times 3 fails the next three requests of the kind, and
    // times 0 queues none.
    for (unsigned i = 0; i < times; ++i)
        faults_[kind].push_back(Fault{Fault::Kind::Fail, result, {}, false, {}});
}

void SimCard::SilenceNext(Request kind, unsigned times)
{
    for (unsigned i = 0; i < times; ++i)
        faults_[kind].push_back(Fault{Fault::Kind::Silence, FResult::Ok, {}, false, {}});
}

void SimCard::AddStaleBytes(Request kind, const Bytes& bytes, bool ownFrame, unsigned times)
{
    for (unsigned i = 0; i < times; ++i)
        faults_[kind].push_back(Fault{Fault::Kind::Stale, FResult::Ok, bytes, ownFrame, {}});
}

void SimCard::ReplaceNextReply(Request kind, const Frames& reply)
{
    // Queues a single fault; there is no repeat count.
    faults_[kind].push_back(Fault{Fault::Kind::Replace, FResult::Ok, {}, false, reply});
}

void SimCard::QueueWriteCounts(const std::vector<unsigned>& counts)
{
    writeCounts_.insert(writeCounts_.end(), counts.begin(), counts.end());
}

void SimCard::ClearFaults()
{
    // Also drops queued write counts and the write limit, but leaves capacity, presence and write
    // protection as set.
    faults_.clear();
    writeCounts_.clear();
    writeLimit_ = 0;
}

std::optional<SimCard::Fault> SimCard::TakeFault(Request kind)
{
    auto it = faults_.find(kind);
    // A kind whose faults are all used keeps an empty deque, which counts as having none.
    if (it == faults_.end() || it->second.empty())
        return std::nullopt;
    Fault fault = it->second.front();
    it->second.pop_front();
    return fault;
}

} // namespace sim
