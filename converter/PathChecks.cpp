// The checks run before a conversion: every path the conversion touches is
// usable, the recording's codecs can be converted and the disks have room.
#include "ConvertEngine.h"

#include "ConversionLog.h"
#include "LayoutFile.h"
#include "Platform.h"
#include "RecordFormat.h"
#include "ByteOrder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstring>

namespace lumo {

namespace {
// Opens (creates) a file for reading and writing, then removes it again.
bool canCreate(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    f.close();
    f.remove();
    return true;
}

// Takes the big-endian 32-bit value stored at kIndexOffsetField as the end of the element data;
// zero, an unreadable field or a value past the file falls back to the whole file size, so a field
// of 5000 in a 4000-byte file gives 4000.
uint64_t dataEndOf(const RecordingFile& file)
{
    uint8_t b[4];
    uint64_t end = 0;
    if (file.readAt(kIndexOffsetField, b, 4))
        end = readBE32(b);
    if (end == 0 || end > file.size())
        end = file.size();
    return end;
}

// The folder whose file system the movies land on.
QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}
} // namespace

// Runs the checks in a fixed order and returns the code of the first one that fails, or kResultOk;
// the input is only opened and closed here, never parsed.
int CConvertEngine::CheckPath(const QString& inputPath, const QString& output)
{
    convLog(QStringLiteral("Start Check Path------------"));
    convLog(QStringLiteral("   1. Check if can open input file."));
    QString input = inputPath;
    if (!m_bNotifyProgress) {
        convLog(QStringLiteral("NotifyProgress = false"));
        input = platform::redecodeLocal8Bit(input);
    }
    {
        RecordingFile in;
        if (!in.open(QFile::encodeName(input).toStdString()))
            return kResultInput;
        uint8_t magic[4];
        // The recording must start with the header marker; a file shorter than four bytes fails
        // the read and counts as a bad input as well.
        if (!in.readAt(0, magic, 4) || std::memcmp(magic, kHeaderMarker, 4) != 0)
            return kResultInput;
    }

    convLog(QStringLiteral("   2. Check if can create output file."));
    if (!output.isEmpty()) {
        QString test = output;
        // The test file sits beside the output with the extension replaced: "clip.mp4" becomes
        // "clip_@test@.mov".
        const int dot = test.lastIndexOf('.');
        if (dot >= 0)
            test.truncate(dot);
        test += QStringLiteral("_@test@.mov");
        if (!m_bNotifyProgress)
            test = platform::redecodeLocal8Bit(test);
        // canCreate opens the test file read-write, which creates it, then closes and removes it,
        // so passing leaves no test file behind.
        if (!canCreate(test))
            return kResultOutputFolder;
    }

    convLog(QStringLiteral("   3. Check if can open the layout.ini ."));
    if (!LayoutFile(LayoutFile::pathIn(m_strExePath)).exists())
        return kResultLayoutFile;

    convLog(QStringLiteral("   4. Check if can access user folder."));
    // This run's own folder in the user folder, with the test file in it.
    if (!ensureRunFolder() || !canCreate(runFolder() + QStringLiteral("/@test@")))
        return kResultUserFolder;

    convLog(QStringLiteral("Finish Check Path------------ \r\n"));
    return kResultOk;
}

// Resets every field the walk fills, so a second call starts clean; it sets the stream masks (1
// local, 2 remote, 4 content, 8 audio), m_bOnlyH264, the stamp screen and m_spaceNeed that later
// stages read.
int CConvertEngine::CheckSpace(const QString& inputPath, const QString& output, const QList<int>& layouts,
                               MovieFormat format)
{
    convLog(QStringLiteral("Start Check Space------------"));
    m_nStreamMask = 0;
    m_nUsedStreamMask = 0;
    m_nFirstTimeStamp = 0;
    m_nAudioRecords = 0;
    m_nCallStartTime = 0;
    m_stamps = StampScreen();
    m_spaceNeed = SpaceNeed();
    m_bOnlyH264 = {false, false, false};
    const QString input = m_bNotifyProgress ? inputPath : platform::redecodeLocal8Bit(inputPath);

    RecordingFile in;
    if (!in.open(QFile::encodeName(input).toStdString()))
        return kResultInput;

    const uint64_t dataEnd = dataEndOf(in);
    convLog(QStringLiteral("   1. Parse file to get information. Valid Range is ") + QString::number(dataEnd));

    // The call's start and end (seconds) in the first header give its length.
    uint32_t headerLengthMs = 0;
    {
        uint8_t times[8];
        if (in.readAt(kStartEndTimeOffset, times, 8)) {
            m_nCallStartTime = readBE32(times);
            // An end time before the start gives a length of 0 instead of an unsigned wrap-around.
            const uint64_t seconds = readBE32(times + 4) >= m_nCallStartTime ? readBE32(times + 4) - m_nCallStartTime : 0;
            // Seconds become milliseconds, capped at INT32_MAX: 3600 s gives 3,600,000 ms.
            headerLengthMs = uint32_t(std::min<uint64_t>(seconds * 1000, INT32_MAX));
        }
    }

    uint64_t sizes[4] = {0, 0, 0, 0}; // local, remote, content, audio
    uint32_t counts[3] = {0, 0, 0};
    // Each stream's codec as the parse pass will see it at each picture:
    // a stream that only ever has H.264 pictures needs no frame processor.
    bool h264Now[3] = {false, false, false};
    bool otherPicture[3] = {false, false, false};
    uint64_t pos = 0;
    // Each record is a four-byte marker followed by its header; the walk moves on by the record's
    // own length or size plus kRecordPrefixSize, and stops at the first unknown marker.
    while (pos < dataEnd) {
        uint8_t marker[4];
        if (pos + 4 > in.size())
            break; // a few stray bytes at the end match neither marker
        if (!in.readAt(pos, marker, 4))
            return kResultParse;
        if (std::memcmp(marker, kHeaderMarker, 4) == 0) {
            uint8_t head[12];
            if (!in.readAt(pos + 4, head, 12))
                break; // cut off inside the record: the walk ends with what it found
            const uint32_t length = readBE32(head);
            // Codec slots follow each other at fixed steps after the header until a slot fails to
            // read or lacks the codec marker.
            for (uint64_t slot = pos + kFirstCodecSlot;; slot += kCodecSlotSize) {
                uint8_t d[8];
                if (!in.readAt(slot, d, 8) || std::memcmp(d, kCodecMarker, 4) != 0)
                    break;
                const uint8_t kind = d[4], codec = d[6], sub = d[7];
                const bool h264 = readBE16(d + 5) == kCodecH264;
                // The codec in force is updated at every header, so each later picture is judged
                // by the header that came before it.
                if (kind == kTypeContent)
                    h264Now[kStreamContent] = h264;
                else if (kind == kTypeCamera && (sub == kSubLocal || sub == kSubRemote))
                    h264Now[sub] = h264;
                if (kind == kTypeContent) {
                    m_nStreamMask |= 4;
                } else if (kind == kTypeAudio) {
                    m_nStreamMask |= 8;
                } else {
                    // Only camera streams have their codec checked; any codec other than H.263,
                    // H.263+ or H.264 stops the whole check with kResultCodec.
                    if (codec != kCodecH263 && codec != kCodecH263p && codec != kCodecH264) {
                        convLog(QStringLiteral("H.261"));
                        return kResultCodec;
                    }
                    if (kind == kTypeCamera && sub == kSubLocal)
                        m_nStreamMask |= 1;
                    else if (kind == kTypeCamera && sub == kSubRemote)
                        m_nStreamMask |= 2;
                }
            }
            pos += uint64_t(length) + kRecordPrefixSize;
        } else if (std::memcmp(marker, kElementMarker, 4) == 0) {
            uint8_t h[14];
            if (!in.readAt(pos + 4, h, 14))
                break;
            const uint8_t type = h[0];
            const uint32_t stamp = readBE32(h + 2);
            const uint32_t size = readBE32(h + 6);
            const uint8_t sub = h[11];
            // Content pictures map to kStreamContent and local or remote camera pictures to their
            // sub value; every other element gets -1 and never touches otherPicture.
            const int pictureOf = type == kTypeContent ? kStreamContent
                                  : type == kTypeCamera && (sub == kSubLocal || sub == kSubRemote) ? int(sub) : -1;
            if (pictureOf >= 0 && !h264Now[pictureOf])
                otherPicture[pictureOf] = true;
            if (type == kTypeAudio) {
                sizes[3] += size;
                ++m_nAudioRecords;
            } else if (type == kTypeContent) {
                sizes[2] += size;
                ++counts[2];
            } else if (sub == kSubLocal) {
                sizes[0] += size;
                ++counts[0];
            } else {
                sizes[1] += size;
                ++counts[1];
            }
            if (m_nFirstTimeStamp == 0)
                m_nFirstTimeStamp = stamp;
            const StreamKind kind = streamKindOf(type, sub);
            if (kind != StreamKind::Other)
                m_stamps.Add(int(kind), pos, stamp);
            pos += uint64_t(size) + kRecordPrefixSize;
        } else {
            break;
        }
    }
    in.close();
    // A stream is marked H.264 throughout unless one of its pictures arrived under another codec,
    // so a stream with no pictures at all is marked as well.
    for (size_t i = 0; i < 3; ++i)
        m_bOnlyH264[i] = !otherPicture[i];
    // The stamp screen is finished with the header's length so it can judge the collected time
    // stamps; the offsets it rejects are only logged here.
    m_stamps.Finish(headerLengthMs);
    for (uint64_t offset : m_stamps.Damaged())
        convLog(QStringLiteral("damaged time stamp in the element at %1").arg(offset));
    convLog(QStringLiteral("Local: %1, Remote: %2, Content: %3").arg(counts[0]).arg(counts[1]).arg(counts[2]));
    convLog(QString());
    convLog(QStringLiteral("   2. Calculate the total size needed."));

    uint64_t needed = 0;
    // An MP4 movie holds a newly coded picture and AAC sound: estimated per
    // movie from the G.722 bytes' PCM (4 bytes each).
    const bool mp4 = format == MovieFormat::Mp4;
    if (!layouts.isEmpty()) {
        LayoutFile layoutFile(LayoutFile::pathIn(m_strExePath));
        // Each layout adds its own share: outside MP4 the raw bytes of every stream it shows, so a
        // stream shown by two layouts is counted twice, while audio is added once after the loop.
        for (int id : layouts) {
            const uint32_t types = layoutFile.types(id);
            // The PCM size handed on is four times the G.722 bytes: 1000 audio bytes give 4000.
            if (mp4)
                needed += estimatedMovieBytes(types, sizes, sizes[3] * 4, format);
            for (int s = 0; s < 3; ++s) {
                if (types & (1u << s)) {
                    if (!mp4)
                        needed += sizes[s];
                    m_nUsedStreamMask |= 1u << s;
                }
            }
        }
        if (!mp4)
            needed += sizes[3];
        // With layouts, audio is always marked as used, even when the recording has none.
        m_nUsedStreamMask |= 8;
    } else {
        // Without layouts one movie of all three video streams (mask 7) is estimated, and every
        // stream found is marked as used.
        needed = mp4 ? estimatedMovieBytes(7, sizes, sizes[3] * 4, format) : sizes[0] + sizes[1] + sizes[2] + sizes[3];
        m_nUsedStreamMask = m_nStreamMask;
    }

    convLog(QStringLiteral("   3. Check if the disk space is enough."));
    // The file system that holds the movies: the folder of the output path
    // (or of the recording), asked directly rather than through a drive root.
    const QString outFolder = folderOf(output.isEmpty() ? input : output);
    const uint64_t outFree = platform::freeSpace(outFolder);
    // A margin of 2097152 bytes (2 MiB) is added to the movie estimate.
    const uint64_t outNeeded = needed + 2097152;
    const QString outLine = QStringLiteral("Output folder free space %1, needed space %2").arg(outFree).arg(outNeeded);
    m_spaceNeed.outputFolder = outFolder;
    m_spaceNeed.outputBytes = outNeeded;
    convLog(QStringLiteral("OutputPath: %1").arg(outFolder));
    convLog(outLine);
    // The need must be strictly below the free space; a file system that cannot be queried reports
    // 0 free and so always fails here.
    if (!(outNeeded < outFree)) {
        convLog(outLine);
        return kResultOutputSpace;
    }

    // The user folder must hold twice the raw bytes of all four streams: 10 MB of recording data
    // needs 20 MB free.
    const uint64_t userNeeded = 2 * (sizes[0] + sizes[1] + sizes[2] + sizes[3]);
    m_spaceNeed.userBytes = userNeeded;
    const uint64_t userFree = platform::freeSpace(m_strUserFolder);
    const QString userLine = QStringLiteral("User folder free space %1, needed space %2").arg(userFree).arg(userNeeded);
    convLog(QStringLiteral("UserFolderPath: %1").arg(m_strUserFolder));
    convLog(userLine);
    if (userNeeded < userFree) {
        convLog(QStringLiteral("End Check Space------------\r\n"));
        return kResultOk;
    }
    convLog(userLine);
    return kResultUserSpace;
}

} // namespace lumo
