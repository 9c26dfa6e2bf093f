#pragma once
// The record walk shared by every reader of a recording: from a position below
// the data end, read one record's fixed part and say what it is. Payloads are
// read on request, so a walk that only counts never touches them.
#include "RecordFormat.h"
#include "RecordingFile.h"

#include <cstdint>
#include <vector>

namespace lumo {

// The data end: the first header's indexOffset, or the file size when that is
// 0 or lies beyond the file.
uint64_t readDataEnd(const RecordingFile& file);

class RecordWalker {
public:
    enum class Step {
        Header,         // header() holds the record
        Element,        // element() holds the record
        End,            // the position reached the data end
        ReadError,      // a read failed or the record runs past the data end
        UnknownMarker,  // neither marker: end of usable data
    };

    RecordWalker(const RecordingFile& file, uint64_t dataEnd, uint64_t position = 0);

    // Reads the record at the current position and advances past it.
    Step next();

    // Reads the payload of the element just returned by next().
    bool readPayload(std::vector<uint8_t>& out) const;
    bool readPayload(uint8_t* out) const;

    const HeaderRecord& header() const { return m_header; }
    const ElementHeader& element() const { return m_element; }

    uint64_t position() const { return m_position; }
    void setPosition(uint64_t position) { m_position = position; }
    uint64_t dataEnd() const { return m_dataEnd; }

private:
    const RecordingFile& m_file;
    uint64_t m_dataEnd;
    uint64_t m_position;
    HeaderRecord m_header;
    ElementHeader m_element;
};

} // namespace lumo
