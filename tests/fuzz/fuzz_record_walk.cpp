// The record walk of both programs over any bytes: every record it returns
// lies inside the data end, and every payload it promises can be read.
#include "FuzzSupport.h"
#include "RecordWalker.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumofuzz::MemoryFile memory(data, size);
    lumo::RecordingFile file;
    if (!memory.valid() || !file.open(memory.path()))
        return 0;
    const uint64_t dataEnd = lumo::readDataEnd(file);
    if (dataEnd > file.size())
        std::abort();
    lumo::RecordWalker walker(file, dataEnd);
    std::vector<uint8_t> payload;
    for (;;) {
        const uint64_t before = walker.position();
        const lumo::RecordWalker::Step step = walker.next();
        if (step == lumo::RecordWalker::Step::Header) {
            if (walker.position() <= before || walker.position() > dataEnd)
                std::abort();
            continue;
        }
        if (step != lumo::RecordWalker::Step::Element)
            break;
        if (walker.position() <= before || walker.position() > dataEnd || !walker.readPayload(payload)
            || payload.size() != walker.element().payloadLength)
            std::abort();
    }
    return 0;
}
