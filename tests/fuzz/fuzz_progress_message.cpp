// The progress channel: the converter's messages as the player's server
// assembles them from pieces of any size; each message taken is one the
// converter's encoder gives for the same type and value.
#include "ProgressMessageReader.h"
#include "ProgressNotifyThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = size_t(data[0] % 16) + 1;
    ++data;
    --size;
    CProgressMessageReader reader;
    size_t at = 0, taken = 0;
    while (at < size) {
        const size_t n = std::min({piece, size - at, reader.freeSize()});
        std::memcpy(reader.freeSpace(), data + at, n);
        reader.commit(n);
        at += n;
        while (const auto m = reader.next()) {
            const auto encoded = CProgressNotifyThread::EncodeMessage(CProgressNotifyThread::MessageType(m->type), m->value);
            if (std::memcmp(encoded.data(), data + taken, encoded.size()) != 0)
                std::abort();
            taken += encoded.size();
        }
    }
    if (taken != size / 5 * 5 || reader.buffered() != size % 5)
        std::abort();
    return 0;
}
