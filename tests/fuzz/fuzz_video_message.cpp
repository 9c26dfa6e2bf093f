// The player's local video messages, received in pieces of any size: the
// buffer hands out whole messages inside what it holds, or says the stream is
// broken; header messages are decoded as the video thread decodes them.
#include "VideoMessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the piece size of the "receives".
    const size_t piece = size_t(data[0]) * 97 + 1;
    ++data;
    --size;
    static videomsg::CMessageBuffer buffer; // one for the whole run, as the video thread keeps one
    buffer.reset();
    size_t at = 0;
    for (;;) {
        const auto status = buffer.next();
        if (status == videomsg::CMessageBuffer::Status::Broken)
            break;
        if (status == videomsg::CMessageBuffer::Status::Message) {
            const size_t length = buffer.messageLength();
            if (length < videomsg::kPrefixSize || length > buffer.buffered())
                std::abort();
            if (buffer.message()[4] == videomsg::kCodeHeader && length >= videomsg::kHeaderSize)
                videomsg::parseHeader(buffer.message());
            buffer.consume();
            continue;
        }
        if (at >= size)
            break;
        const size_t n = std::min({piece, size - at, buffer.freeSize()});
        if (n == 0)
            std::abort(); // a buffer that needs more must have room for it
        std::memcpy(buffer.freeSpace(), data + at, n);
        buffer.commit(n);
        at += n;
    }
    return 0;
}
