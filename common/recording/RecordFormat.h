#pragma once
// Layout of a ".lumo" recording: header records ("AVI0") with codec descriptors
// ("CODC") and element records (00 55 AA FF) laid end to end from offset 0.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo {

constexpr uint8_t kHeaderMarker[4] = {'A', 'V', 'I', '0'};
constexpr uint8_t kElementMarker[4] = {0x00, 0x55, 0xAA, 0xFF};
constexpr uint8_t kCodecMarker[4] = {'C', 'O', 'D', 'C'};
constexpr uint8_t kInfoMarker[4] = {'I', 'N', 'F', 'O'};

constexpr uint32_t kRecordPrefixSize = 18;      // marker + fixed fields before body/payload
constexpr uint32_t kCodecSlotSize = 32;
constexpr uint32_t kFirstCodecSlot = 32;        // offset of the first descriptor in a header
constexpr uint64_t kStartEndTimeOffset = 18;    // first header: start and end time (s)
constexpr uint64_t kIndexOffsetField = 28;      // first header: data end
constexpr uint64_t kInfoOffset = 416;           // INFO block in the first header
constexpr uint32_t kInfoSize = 24;

// Stream type byte in descriptors and elements.
enum StreamType : uint8_t { kTypeCamera = 0, kTypeAudio = 1, kTypeContent = 2 };
// Sub-type of camera streams.
enum CameraSubType : uint8_t { kSubLocal = 0, kSubRemote = 1 };

// Codec codes of the descriptors.
enum CodecCode : uint16_t { kCodecH261 = 51, kCodecH263 = 52, kCodecH263p = 53, kCodecH264 = 54 };

// Which of the four streams a type/sub-type pair names.
enum class StreamKind { Local, Remote, Content, Audio, Other };

inline StreamKind streamKindOf(uint8_t type, uint8_t subType)
{
    switch (type) {
    case kTypeCamera:
        return subType == kSubLocal ? StreamKind::Local
             : subType == kSubRemote ? StreamKind::Remote
                                     : StreamKind::Other;
    case kTypeAudio: return StreamKind::Audio;
    case kTypeContent: return StreamKind::Content;
    default: return StreamKind::Other;
    }
}

// Stream mask bits shared by the INFO summary, the player and the layouts.
enum StreamMask : uint32_t { kMaskLocal = 1, kMaskRemote = 2, kMaskContent = 4 };

struct CodecDescriptor {
    uint8_t streamType = 0;
    uint16_t codec = 0;
    uint8_t subType = 0;
};

struct HeaderRecord {
    uint64_t offset = 0;
    uint32_t bodyLength = 0;
    uint32_t timeStamp = 0;
    std::vector<CodecDescriptor> codecs;
    uint64_t size() const { return uint64_t(kRecordPrefixSize) + bodyLength; }
};

struct ElementHeader {
    uint64_t offset = 0;
    uint8_t streamType = 0;
    uint32_t timeStamp = 0;
    uint32_t payloadLength = 0;
    uint8_t keyFlag = 0;
    uint8_t subType = 0;
    bool isKey() const { return keyFlag == 1; }
    StreamKind kind() const { return streamKindOf(streamType, subType); }
    uint64_t payloadOffset() const { return offset + kRecordPrefixSize; }
    uint64_t size() const { return uint64_t(kRecordPrefixSize) + payloadLength; }
};

// Parses the 18 fixed bytes of an element record (marker included).
ElementHeader parseElementHeader(uint64_t offset, const uint8_t* bytes18);

// Parses the descriptor list of a header record from its slots; stops at the
// first slot that does not start with "CODC" or at the end of the buffer.
std::vector<CodecDescriptor> parseCodecDescriptors(const uint8_t* slots, size_t size);

} // namespace lumo
