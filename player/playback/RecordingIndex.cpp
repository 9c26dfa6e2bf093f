#include "RecordingIndex.h"

#include "ByteOrder.h"
#include "PlayTime.h"
#include "RecordFormat.h"
#include "RecordWalker.h"
#include "RecordingFile.h"
#include "RecordingInfo.h"

#include <QDebug>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

// The INFO block after its marker: the duration and the four totals, big-endian 32-bit.
using SavedTotals = std::array<uint8_t, 20>;

// Totals of recordings whose INFO block could not be written, kept until the
// program ends. Keyed by path so that one read-only recording never lends its
// streams to another.
std::mutex g_savedMutex;
std::map<std::string, SavedTotals> g_savedTotals;

void saveTotals(const std::string& path, const uint8_t* block20)
{
    SavedTotals t;
    std::memcpy(t.data(), block20, t.size());
    std::lock_guard<std::mutex> lock(g_savedMutex);
    g_savedTotals[path] = t;
}

SavedTotals savedTotals(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_savedMutex);
    auto it = g_savedTotals.find(path);
    return it == g_savedTotals.end() ? SavedTotals{} : it->second;
}

enum class ScanResult { Ok, ReadError };

// The walk of the loading step: record headers only, payloads skipped by
// their length. An element cut short by the end of the file still counts.
ScanResult scanTotals(const lumo::RecordingFile& file, lumo::InfoTotals& totals)
{
    totals = lumo::InfoTotals{};
    lumo::PlayTimeBase base;
    uint32_t largest = 0;
    uint32_t audioBytes = 0;
    const uint64_t dataEnd = lumo::readDataEnd(file);
    uint64_t offset = 0;
    while (offset < dataEnd) {
        uint8_t fixed[lumo::kRecordPrefixSize];
        if (!file.readAt(offset, fixed, 4))
            return ScanResult::ReadError;
        if (std::memcmp(fixed, lumo::kHeaderMarker, 4) == 0) {
            if (!file.readAt(offset + 4, fixed + 4, 12))
                return ScanResult::ReadError;
            offset += lumo::kRecordPrefixSize + uint64_t(lumo::readBE32(fixed + 4));
        } else if (std::memcmp(fixed, lumo::kElementMarker, 4) == 0) {
            if (!file.readAt(offset + 4, fixed + 4, 14))
                return ScanResult::ReadError;
            const lumo::ElementHeader e = lumo::parseElementHeader(offset, fixed);
            base.observe(e.timeStamp);
            if (e.timeStamp > largest)
                largest = e.timeStamp;
            switch (e.kind()) {
            case lumo::StreamKind::Local: totals.localBytes += e.payloadLength; break;
            case lumo::StreamKind::Remote: totals.remoteBytes += e.payloadLength; break;
            case lumo::StreamKind::Content: totals.contentBytes += e.payloadLength; break;
            case lumo::StreamKind::Audio: audioBytes += e.payloadLength; break;
            case lumo::StreamKind::Other: break;
            }
            offset += e.size();
        } else {
            break; // end of usable data
        }
    }
    totals.durationMs = largest > base.fileStartTime() ? largest - base.fileStartTime() : 0;
    totals.audioPcmBytes = audioBytes * 4u;
    return ScanResult::Ok;
}

// The INFO block lives inside the first header record; a shorter header would
// have element data where the block goes.
bool firstHeaderHoldsInfo(const lumo::RecordingFile& file)
{
    uint8_t b[4];
    if (!file.readAt(4, b, 4))
        return false;
    return uint64_t(lumo::kRecordPrefixSize) + lumo::readBE32(b) >= lumo::kInfoOffset + lumo::kInfoSize;
}

// The INFO block of an open recording after its marker, or the one saved for it.
SavedTotals infoOf(const lumo::RecordingFile& file, const std::string& path)
{
    SavedTotals block{};
    uint8_t marker[4];
    if (file.readAt(lumo::kInfoOffset, marker, 4) && std::memcmp(marker, lumo::kInfoMarker, 4) == 0
        && file.readAt(lumo::kInfoOffset + 4, block.data(), block.size()))
        return block;
    return savedTotals(path);
}

} // namespace

uint32_t recordedSpanMs(const QString& strPath)
{
    const std::string path = strPath.toStdString();
    lumo::RecordingFile file;
    if (!file.open(path, lumo::RecordingFile::Mode::ReadOnly))
        return 0;
    return lumo::readBE32(infoOf(file, path).data());
}

InfoCheckResult checkRecordingInfo(const std::string& path, bool bAllowWrite)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return InfoCheckResult::CannotOpen;
    // A pipe or a device would block the open or never end: only plain files are recordings.
    if (!S_ISREG(st.st_mode))
        return InfoCheckResult::NotRecording;
    lumo::RecordingFile file;
    if (!(bAllowWrite && file.open(path, lumo::RecordingFile::Mode::ReadWrite))
        && !file.open(path, lumo::RecordingFile::Mode::ReadOnly))
        return InfoCheckResult::CannotOpen;
    if (!lumo::hasRecordingMagic(file))
        return InfoCheckResult::NotRecording;
    uint8_t marker[4];
    if (file.readAt(lumo::kInfoOffset, marker, 4) && std::memcmp(marker, lumo::kInfoMarker, 4) == 0) {
        qDebug("info");
        return InfoCheckResult::Ready;
    }
    lumo::InfoTotals totals;
    if (scanTotals(file, totals) != ScanResult::Ok)
        return InfoCheckResult::CannotOpen;
    const std::array<uint8_t, 24> block = lumo::encodeInfoBlock(totals);
    const bool written = file.isWritable() && firstHeaderHoldsInfo(file)
        && file.writeAt(lumo::kInfoOffset, block.data(), block.size());
    if (!written)
        saveTotals(path, block.data() + 4);
    return InfoCheckResult::Ready;
}

bool getStreamInfo(const QString& strPath, int& nStreamMask, qint64 nStreamSizes[4])
{
    nStreamMask = 0;
    for (int i = 0; i < 4; ++i)
        nStreamSizes[i] = 0;
    const std::string path = strPath.toStdString();
    lumo::RecordingFile file;
    if (!file.open(path, lumo::RecordingFile::Mode::ReadOnly))
        return false;
    const SavedTotals block = infoOf(file, path);
    const uint8_t* totals = block.data() + 4;
    for (int i = 0; i < 4; ++i)
        nStreamSizes[i] = qint64(int32_t(lumo::readBE32(totals + 4 * i)));
    if (nStreamSizes[0] != 0) {
        nStreamMask |= lumo::kMaskLocal;
        qDebug("Local");
    }
    if (nStreamSizes[1] != 0) {
        nStreamMask |= lumo::kMaskRemote;
        qDebug("Remote");
    }
    if (nStreamSizes[2] != 0) {
        nStreamMask |= lumo::kMaskContent;
        qDebug("Content");
    }
    return true;
}
