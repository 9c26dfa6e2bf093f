/*
 * Writes a recording through one buffered stdio file. The order is open, then header and element
 * records in file order, then finish. finish appends the index area, seeks back to patch the first
 * header's index offset and optional INFO block, and closes. Every write goes through write, which
 * counts bytes in m_position and records the first failure, so the caller checks only the final
 * result.
 */
#include "RecordingWriter.h"

#include "ByteOrder.h"
#include "RecordFormat.h"

#include <cstring>

namespace lumofixture {

RecordingWriter::~RecordingWriter()
{
    // Only non-null if finish was never reached, because finish closes the file and clears the
    // pointer.
    if (m_file)
        std::fclose(m_file);
}

bool RecordingWriter::open(const std::string& path)
{
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
    // A 1 MiB buffer suits the many small writes; setvbuf must come before any other operation on
    // the stream.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    m_position = 0;
    m_failed = false;
    return true;
}

bool RecordingWriter::write(const void* bytes, size_t n)
{
    // The first failure sticks; the caller checks once at the end.
    if (!m_failed && n && std::fwrite(bytes, 1, n, m_file) != n)
        m_failed = true;
    // Advances even after a failure, so position() keeps giving the offsets the records would
    // occupy.
    m_position += n;
    return !m_failed;
}

bool RecordingWriter::writeHeader(uint32_t timeStamp, uint32_t startSec, uint32_t endSec,
                                  const std::vector<Descriptor>& descriptors)
{
    // Zero-filled so unused descriptor slots and reserved fields stay zero.
    uint8_t h[kHeaderRecordSize] = {};
    std::memcpy(h, lumo::kHeaderMarker, 4);
    // The length field counts only the bytes after the record prefix.
    lumo::writeBE32(h + 4, kHeaderRecordSize - lumo::kRecordPrefixSize);
    lumo::writeBE32(h + 12, timeStamp);
    lumo::writeBE32(h + lumo::kStartEndTimeOffset, startSec);
    lumo::writeBE32(h + lumo::kStartEndTimeOffset + 4, endSec);
    size_t slot = lumo::kFirstCodecSlot;
    // Descriptors past kMaxDescriptors get no slot.
    for (size_t i = 0; i < descriptors.size() && i < size_t(kMaxDescriptors); ++i, slot += lumo::kCodecSlotSize) {
        std::memcpy(h + slot, lumo::kCodecMarker, 4);
        h[slot + 4] = descriptors[i].streamType;
        lumo::writeBE16(h + slot + 5, descriptors[i].codec);
        h[slot + 7] = descriptors[i].subType;
    }
    return write(h, sizeof h);
}

bool RecordingWriter::writeElement(const ElementRecord& e)
{
    uint8_t h[lumo::kRecordPrefixSize] = {};
    std::memcpy(h, lumo::kElementMarker, 4);
    h[4] = e.streamType;
    lumo::writeBE32(h + 6, e.timeStamp);
    // payload must point at a vector; its size becomes the length field.
    lumo::writeBE32(h + 10, uint32_t(e.payload->size()));
    h[14] = e.key ? 1 : 0;
    h[15] = e.subType;
    return write(h, sizeof h) && write(e.payload->data(), e.payload->size());
}

bool RecordingWriter::finish(const std::vector<uint8_t>& indexArea, uint32_t indexOffset,
                             const std::array<uint8_t, 24>* info)
{
    // The result is not checked here because a failure sets m_failed, which skips the seeks below.
    write(indexArea.data(), indexArea.size());
    uint8_t field[4];
    lumo::writeBE32(field, indexOffset);
    // Seeks to an absolute offset, so the first header must be the first record written.
    if (!m_failed
        && (std::fseek(m_file, long(lumo::kIndexOffsetField), SEEK_SET) != 0 || std::fwrite(field, 1, 4, m_file) != 4))
        m_failed = true;
    if (!m_failed && info
        && (std::fseek(m_file, long(lumo::kInfoOffset), SEEK_SET) != 0 || std::fwrite(info->data(), 1, 24, m_file) != 24))
        m_failed = true;
    // Closes even after a failure so the handle is released; the flush inside fclose can itself
    // fail.
    if (std::fclose(m_file) != 0)
        m_failed = true;
    // Cleared so the destructor does not close the file a second time.
    m_file = nullptr;
    return !m_failed;
}

} // namespace lumofixture
