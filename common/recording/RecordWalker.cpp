#include "RecordWalker.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace lumo {

namespace {
// A header record never needs more descriptor slots than this; a damaged body
// length must not make us read megabytes of "descriptors".
constexpr size_t kMaxDescriptorBytes = 64 * kCodecSlotSize;
} // namespace

uint64_t readDataEnd(const RecordingFile& file)
{
    uint8_t b[4];
    if (!file.readAt(kIndexOffsetField, b, 4))
        return file.size();
    const uint64_t end = readBE32(b);
    return (end == 0 || end > file.size()) ? file.size() : end;
}

RecordWalker::RecordWalker(const RecordingFile& file, uint64_t dataEnd, uint64_t position)
    : m_file(file), m_dataEnd(std::min(dataEnd, file.size())), m_position(position)
{
}

RecordWalker::Step RecordWalker::next()
{
    if (m_position >= m_dataEnd)
        return Step::End;
    uint8_t fixed[kRecordPrefixSize];
    if (m_position + kRecordPrefixSize > m_dataEnd || !m_file.readAt(m_position, fixed, sizeof fixed)) {
        // Too short for any record: tell a stray marker apart from a cut record.
        uint8_t marker[4];
        if (m_position + 4 <= m_dataEnd && m_file.readAt(m_position, marker, 4)
            && std::memcmp(marker, kHeaderMarker, 4) != 0 && std::memcmp(marker, kElementMarker, 4) != 0)
            return Step::UnknownMarker;
        return Step::ReadError;
    }

    if (std::memcmp(fixed, kHeaderMarker, 4) == 0) {
        HeaderRecord h;
        h.offset = m_position;
        h.bodyLength = readBE32(fixed + 4);
        h.timeStamp = readBE32(fixed + 12);
        if (h.offset + h.size() > m_dataEnd)
            return Step::ReadError;
        const uint64_t slotsStart = h.offset + kFirstCodecSlot;
        const uint64_t recordEnd = h.offset + h.size();
        if (slotsStart < recordEnd) {
            const size_t n = size_t(std::min<uint64_t>(recordEnd - slotsStart, kMaxDescriptorBytes));
            uint8_t slots[kMaxDescriptorBytes];
            if (!m_file.readAt(slotsStart, slots, n))
                return Step::ReadError;
            h.codecs = parseCodecDescriptors(slots, n);
        }
        m_header = std::move(h);
        m_position = recordEnd;
        return Step::Header;
    }

    if (std::memcmp(fixed, kElementMarker, 4) == 0) {
        ElementHeader e = parseElementHeader(m_position, fixed);
        if (e.offset + e.size() > m_dataEnd)
            return Step::ReadError;
        m_element = e;
        m_position = e.offset + e.size();
        return Step::Element;
    }
    return Step::UnknownMarker;
}

bool RecordWalker::readPayload(std::vector<uint8_t>& out) const
{
    // next() has checked that the payload lies inside the file, so the size
    // is bounded by the file itself and never by a damaged length alone.
    out.resize(m_element.payloadLength);
    return readPayload(out.data());
}

bool RecordWalker::readPayload(uint8_t* out) const
{
    return m_file.readAt(m_element.payloadOffset(), out, m_element.payloadLength);
}

} // namespace lumo
