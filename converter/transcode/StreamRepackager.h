#pragma once
// Turns the H.264 pictures of one stream, in order, into what the movie is
// built from: each picture in length-prefixed NAL units appended to the
// stream's transcoding file, its new sample entry with its decoder
// configuration, and blank pictures before a late start and in long gaps.
// The receive thread uses it for the frame processor's output; the parse
// pass uses it for streams that are H.264 throughout and need no processor.
#include "../ConvertTypes.h"
#include "BlankFrames.h"
#include "NalUnits.h"

#include <cstdint>
#include <vector>

namespace lumo {

class CConvertEngine;

class CStreamRepackager {
public:
    enum class Outcome { Kept, Dropped, WriteFailed };

    // blanks: the blank pictures made so far, shared by the streams of a conversion.
    CStreamRepackager(CConvertEngine* engine, int stream, BlankFrames& blanks);

    // One picture of the stream: input is its entry from the parse pass,
    // counter the picture's number for the log. A payload not in start-code
    // form is dropped; the stream goes on.
    Outcome Add(const SampleEntry& input, const uint8_t* payload, size_t length, uint32_t counter);

    // The entries built so far; the caller takes them when the stream ends.
    std::vector<SampleEntry>& output() { return m_output; }

private:
    bool emitBlank(uint32_t timeMs, const std::vector<NalUnitRef>& following);

    CConvertEngine* m_pEngine;
    int m_nStream;
    std::vector<SampleEntry> m_output;
    BlankFrames& m_blanks;
    std::vector<uint8_t> m_units;
};

} // namespace lumo
