#pragma once
// Writes a recording record by record: header records of 440 bytes (room for
// 12 descriptors and the INFO slot), element records, and at the end the
// index area and the first header's data end and INFO fields.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumofixture {

constexpr uint32_t kHeaderRecordSize = 440;
constexpr int kMaxDescriptors = 12;
constexpr uint16_t kAudioCodecCode = 9; // G.722 (any code that is not a video codec)

struct Descriptor {
    uint8_t streamType;
    uint16_t codec;
    uint8_t subType;
};

struct ElementRecord {
    uint8_t streamType = 0;
    uint8_t subType = 0;
    uint32_t timeStamp = 0;
    bool key = false;
    const std::vector<uint8_t>* payload = nullptr;
};

class RecordingWriter {
public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool open(const std::string& path);
    // startSec/endSec only matter in the first header; later ones repeat them.
    bool writeHeader(uint32_t timeStamp, uint32_t startSec, uint32_t endSec, const std::vector<Descriptor>& descriptors);
    bool writeElement(const ElementRecord& element);
    // Ends the media data: appends the index area and fills the first header's
    // indexOffset field and, when given, the INFO block. Closes the file.
    bool finish(const std::vector<uint8_t>& indexArea, uint32_t indexOffset, const std::array<uint8_t, 24>* info);

    uint64_t position() const { return m_position; }

private:
    bool write(const void* bytes, size_t n);

    std::FILE* m_file = nullptr;
    uint64_t m_position = 0;
    bool m_failed = false;
};

} // namespace lumofixture
