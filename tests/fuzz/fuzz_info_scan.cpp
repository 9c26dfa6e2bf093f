// The player's look at a recording before it plays it: magic, total length,
// the INFO block and the scan that computes it, over any bytes.
#include "FuzzSupport.h"
#include "RecordingInfo.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumofuzz::MemoryFile memory(data, size);
    lumo::RecordingFile file;
    if (!memory.valid() || !file.open(memory.path()))
        return 0;
    lumo::hasRecordingMagic(file);
    lumo::readTotalLengthMs(file);
    lumo::readInfoBlock(file);
    lumo::InfoTotals totals;
    lumo::scanInfoTotals(file, totals);
    return 0;
}
