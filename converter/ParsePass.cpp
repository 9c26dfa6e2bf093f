// The parse pass: one walk over the recording that splits the shown video
// streams into their parse files with a sample entry per picture, and decodes
// the audio to 16-bit samples placed by their time stamps, with silence where
// the recording has none.
#include "ConvertEngine.h"

#include "AudioParseWorker.h"
#include "ByteOrder.h"
#include "ConversionLog.h"
#include "ParseRepacking.h"
#include "PictureProbe.h"
#include "RecordFormat.h"
#include "transcode/NalUnits.h"

#include <QDateTime>
#include <QElapsedTimer>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumo {

namespace {
// A sound record starts where its stamp says, give or take a little: a gap
// of up to kAudioFillMs before it is not filled, so that stamps which jitter
// insert no clicks of silence; a record that overlaps the sound before it by
// up to kAudioLateMs goes right after it, so that clocks that tick coarser
// than the records lose no speech. No error adds up: every record is placed
// by its own stamp.
constexpr uint32_t kAudioFillMs = 10;
constexpr uint32_t kAudioLateMs = 20;

} // namespace

// Walks the records from offset 0 to dataEnd, taking header records (codec descriptors) and
// element records (sound or picture payloads). It stops at the data end, a stop request, a failed
// read or write, or an unknown marker. It returns 0 on success, -2 when stopped and -1 on failure.
// Sound goes through AudioParseWorker, which calls DecodeAudio.
int CConvertEngine::ParseFile()
{
    // The index offset field tells where record data ends. When it cannot be read, is zero or
    // points past the file, the whole file is walked.
    uint64_t dataEnd = 0;
    {
        uint8_t b[4];
        if (m_inFile.readAt(kIndexOffsetField, b, 4))
            dataEnd = readBE32(b);
        if (dataEnd == 0 || dataEnd > m_inFile.size())
            dataEnd = m_inFile.size();
    }
    QElapsedTimer clock;
    clock.start();

    uint32_t localDescriptors = 0, remoteDescriptors = 0;
    uint32_t pictures[3] = {0, 0, 0};
    uint32_t audioHandled = 0;
    int result = 0;
    uint64_t pos = 0;
    m_console.begin(QStringLiteral("Parsing"));
    BeginRepacking();
    m_bAudioWriteFailed = false;
    // The worker's callback runs DecodeAudio, which sets m_bAudioWriteFailed. The flag is cleared
    // just before, so a failure from an earlier pass does not end this one.
    m_pAudioWorker = std::make_unique<AudioParseWorker>(
        [this](uint64_t elementPos, uint32_t stamp, const uint8_t* payload, uint32_t size) {
            DecodeAudio(elementPos, stamp, payload, size);
        });

    while (dataEnd > 0) {
        if (stopRequested()) {
            convLog(QStringLiteral("m_bStop"));
            result = -2;
            break;
        }
        uint8_t marker[4];
        if (!m_inFile.readAt(pos, marker, 4)) {
            convLog(QStringLiteral("m_inFile.read(buf,  4) < 0"));
            result = -1;
            break;
        }
        uint64_t next = 0;
        if (std::memcmp(marker, kHeaderMarker, 4) == 0) {
            uint8_t head[12];
            if (!m_inFile.readAt(pos + 4, head, 12)) {
                convLog(QStringLiteral("m_inFile.read(buf,  4) < 0"));
                result = -1;
                break;
            }
            // Codec descriptors follow the header in fixed-size slots; the loop ends at the first
            // slot that cannot be read or lacks the codec marker.
            for (uint64_t slot = pos + kFirstCodecSlot;; slot += kCodecSlotSize) {
                uint8_t d[8];
                if (!m_inFile.readAt(slot, d, 8) || std::memcmp(d, kCodecMarker, 4) != 0)
                    break;
                const uint8_t kind = d[4], sub = d[7];
                const uint16_t number = readBE16(d + 5);
                uint32_t codec = kVideoNone;
                if (number == kCodecH263) {
                    convLog(QStringLiteral("VCodec_H263"));
                    codec = kVideoH263;
                } else if (number == kCodecH263p) {
                    convLog(QStringLiteral("VCodec_H263p"));
                    codec = kVideoH263p;
                } else if (number == kCodecH264) {
                    convLog(QStringLiteral("VCodec_H264"));
                    codec = kVideoH264;
                } else {
                    convLog(kind == kTypeAudio ? QStringLiteral("Audio") : QStringLiteral("Unknown"));
                }
                StreamRecord* track = nullptr;
                if (kind == kTypeContent) {
                    track = &m_videoTracks[kStreamContent];
                } else if (kind == kTypeCamera && sub == kSubLocal) {
                    track = &m_videoTracks[kStreamLocal];
                    ++localDescriptors;
                } else if (kind == kTypeCamera && sub == kSubRemote) {
                    track = &m_videoTracks[kStreamRemote];
                    ++remoteDescriptors;
                }
                if (track) {
                    // A change of codec marks a section head, so ParseVideo drops pictures until
                    // the next key picture. A sound or unknown codec leaves kVideoNone.
                    if (track->codec != codec)
                        track->sectionHead = true;
                    track->codec = codec;
                }
            }
            // The header's first big-endian field is its length past the prefix, so the next
            // record starts after both.
            next = pos + readBE32(head) + kRecordPrefixSize;
        } else if (std::memcmp(marker, kElementMarker, 4) == 0) {
            uint8_t h[14];
            if (!m_inFile.readAt(pos + 4, h, 14)) {
                convLog(QStringLiteral("m_inFile.read(buf,  4) < 0"));
                result = -1;
                break;
            }
            const uint8_t type = h[0], sub = h[11];
            const uint32_t stamp = readBE32(h + 2);
            const uint32_t size = readBE32(h + 6);
            const uint64_t payloadPos = pos + kRecordPrefixSize;
            // The min keeps the subtraction from wrapping when the prefix itself runs past
            // dataEnd, so such a record also ends the walk.
            if (size > dataEnd - std::min(dataEnd, payloadPos)) {
                // A size beyond the bytes left is damage or a cut: nothing is
                // allocated for it, and the walk ends with what came before.
                convLog(QStringLiteral("element at %1 claims %2 bytes beyond the data end").arg(pos).arg(size));
                break;
            }

            // For example, pos 496 with dataEnd 1000 gives 50 percent. It goes to the notifier
            // when one is set, else to the console.
            const int percent = int((pos + 4) * 100 / dataEnd);
            if (m_bNotifyProgress) {
                NotifyProgress(percent);
            } else {
                m_console.update(percent, double(pos + 4) / double(dataEnd));
            }
            next = pos + size + kRecordPrefixSize;

            if (type == kTypeAudio) {
                if (m_bNotifyProgress && audioHandled > 0) {
                    // Time left is the mean time per sound record so far, times the records still
                    // to come. Nothing is sent before the first record, where the mean would
                    // divide by zero.
                    const double perRecord = double(clock.elapsed()) / audioHandled;
                    const double remaining = double(m_nAudioRecords) - audioHandled;
                    NotifyTimeLeft(int(perRecord * (remaining > 0 ? remaining : 0)));
                }
                ++audioHandled;
                ParseAudio(pos, stamp, payloadPos, size);
            } else if (type == kTypeContent) {
                ++pictures[kStreamContent];
                ParseVideo(m_videoTracks[kStreamContent], pos, stamp, payloadPos, size);
            } else if (type == kTypeCamera && (sub == kSubLocal || sub == kSubRemote)) {
                // sub is used directly as the index into pictures and m_videoTracks.
                ++pictures[sub];
                ParseVideo(m_videoTracks[sub], pos, stamp, payloadPos, size);
            }
        } else {
            convLog(QStringLiteral("ParseError!"));
            result = -1;
            break;
        }
        // Checked after every record, so the walk stops at the first failed write.
        if (m_bWriteFailed || m_bAudioWriteFailed) {
            // The temporary files hold less than the recording: nothing after this can be right.
            convLog(QStringLiteral("write to temporary file failed"));
            result = -1;
            break;
        }
        // A record that ends at or past dataEnd ends the walk without an error.
        pos = next;
        if (pos >= dataEnd)
            break;
    }

    // The sound of a stopped or failed pass is of no use: it is not waited for.
    m_pAudioWorker->Finish(result == 0);
    m_pAudioWorker.reset();
    // Checked again after the worker is finished, because decoding the queued sound can still fail
    // a write.
    if (m_bAudioWriteFailed && result == 0) {
        convLog(QStringLiteral("write to temporary file failed"));
        result = -1;
    }

    const StreamRecord& local = m_videoTracks[kStreamLocal];
    const StreamRecord& remote = m_videoTracks[kStreamRemote];
    convLog(QStringLiteral("local.samples = %1, local.decoders = %2").arg(parsedPictures(local)).arg(local.decoders.size()));
    convLog(QStringLiteral("AVI0: %1, 0055AAFF: %2").arg(localDescriptors).arg(pictures[0]));
    convLog(QStringLiteral("remote.samples = %1, remote.decoders = %2").arg(parsedPictures(remote)).arg(remote.decoders.size()));
    convLog(QStringLiteral("AVI0: %1, 0055AAFF: %2").arg(remoteDescriptors).arg(pictures[1]));

    // The last sound frame is padded only on success. Repacking is finished and the parse data
    // flushed in every case, and a failed flush turns success into -1.
    if (result == 0)
        FinishAudio();
    if (result == 0 && !anythingToConvert()) {
        convLog(QStringLiteral("nothing to convert"));
        result = -1;
    }
    FinishRepacking();
    if (!FlushStreamData(StreamTarget::Parse) && result == 0)
        result = -1;
    return result;
}

// True when any present video track has a parsed picture. Sound counts only when the value-8 bit
// of m_nUsedStreamMask is set and samples were written.
bool CConvertEngine::anythingToConvert() const
{
    for (const StreamRecord& t : m_videoTracks)
        if (t.present && parsedPictures(t) > 0)
            return true;
    return (m_nUsedStreamMask & 8) && m_nAudioSamples > 0;
}

// Play time is the stamp minus the first stamp as a signed 32-bit difference, so a stamp past a
// wrap still compares. For example, first 1000 and stamp 900 give -100, which is wrong. A stamp is
// also wrong beyond the span plus StampScreen::kJumpMs, or inside a damaged range. While
// FirstStamp is 0, no stamp is judged wrong.
bool CConvertEngine::stampIsWrong(uint64_t elementPos, uint32_t timeStamp) const
{
    const uint32_t first = m_stamps.FirstStamp();
    if (first == 0)
        return false;
    const int32_t play = int32_t(timeStamp - first);
    return play < 0 || int64_t(play) > int64_t(m_stamps.SpanMs()) + StampScreen::kJumpMs
        || m_stamps.IsDamaged(elementPos);
}

void CConvertEngine::ParseVideo(StreamRecord& track, uint64_t elementPos, uint32_t timeStamp, uint64_t payloadPos,
                                uint32_t size)
{
    if (!track.present)
        return;
    if (size == 0) {
        convLog(QStringLiteral("    nFrameSize == %1  return  !!!!").arg(0));
        return;
    }
    track.lastFrameSent = false;
    m_payload.resize(size);
    if (!m_inFile.readAt(payloadPos, m_payload.data(), size))
        return;
    const uint8_t* p = m_payload.data();

    const bool key = IsKeyPicture(track.codec, p, size);
    // After a codec change, decoding needs a key picture first. sectionHead is cleared only by a
    // key picture that also passes the probe below.
    if (!key && track.sectionHead) {
        convLog(QStringLiteral("track.bSectionHead && !bIFrame  drop the frame"));
        return;
    }
    if (key) {
        if (convLogOn())
            convLog(QStringLiteral("IFrame      nFrameSize:%1, type:%2").arg(size).arg(track.streamIndex));
        // The first key picture of each stream is decoded once, for its width and height. If that
        // fails, the picture is dropped and the next key picture probes again.
        if (m_bProbeFirstKey[track.streamIndex]) {
            if (!ProbePictureSize(track, p, size)) {
                convLog(QStringLiteral("      decode error!"));
                return;
            }
            m_bProbeFirstKey[track.streamIndex] = false;
        }
    }
    track.sectionHead = false;

    SampleEntry entry;
    entry.codec = track.codec;
    entry.setSize(size);
    // Each stream's own time offset shifts its stamps.
    entry.timeMs = timeStamp + m_nTimeOffset[track.streamIndex];
    CStreamRepackager* repack = m_pRepacking ? m_pRepacking->of(track.streamIndex) : nullptr;
    if (stampIsWrong(elementPos, timeStamp)) {
        // Before the recording's start or a damaged stamp: the picture goes
        // right after the one before it, or at the stream's start.
        const bool first = parsedPictures(track) == 0;
        // When repacking, the repackager's last time is used, because track.samples is not filled
        // on that path.
        entry.timeMs = first ? m_nFirstTimeStamp + m_nTimeOffset[track.streamIndex]
                             : repack ? m_pRepacking->lastTime[track.streamIndex] : track.samples.back().timeMs;
        convLog(QStringLiteral("wrong time stamp %1 of the picture at %2: placed at %3")
                    .arg(timeStamp).arg(elementPos).arg(entry.timeMs));
    }

    if (track.codec == kVideoH264) {
        const int first = firstNalTypeAnnexB(p, size);
        // A lone PPS is dropped. An SPS is kept only when the second unit, after conversion to
        // length-prefixed form, is a PPS.
        if (first == kNalPps)
            return;
        if (first == kNalSps) {
            // A parameter set alone is no picture: keep it only when its PPS follows.
            std::vector<uint8_t> units;
            if (!annexBToLengthPrefixed(p, size, units))
                return;
            const auto list = lengthPrefixedUnits(units.data(), units.size());
            if (list.size() < 2 || list[1].type() != kNalPps)
                return;
        }
        // Only pictures that get this far are counted per codec.
        ++track.h264SampleCount;
    } else if (track.codec == kVideoH263 || track.codec == kVideoH263p) {
        ++track.otherSampleCount;
    }
    if (repack) {
        if (!RepackPicture(track, entry, p, size))
            m_bWriteFailed = true;
        return;
    }
    track.samples.push_back(entry);
    if (!WriteStreamData(track.streamIndex, p, size, StreamTarget::Parse))
        m_bWriteFailed = true;
}

// Opens a fresh decoder for the stream's codec, decodes this one key picture and frees the context
// again; H.263+ uses the H.263 decoder. It succeeds only with a picture of nonzero width and
// height.
bool CConvertEngine::ProbePictureSize(StreamRecord& track, const uint8_t* payload, uint32_t size)
{
    const int idx = track.streamIndex;
    const AVCodecID id = track.codec == kVideoH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_H263;
    convLog(track.codec == kVideoH264 ? QStringLiteral("CODEC_ID_H264") : QStringLiteral("CODEC_ID_H263"));
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) {
        convLog(QStringLiteral("      pCodec == NULL \n"));
        return false;
    }
    // The context lives in m_probeContexts. One left from before is freed first, and the free at
    // the end leaves the slot null.
    AVCodecContext*& ctx = m_probeContexts[size_t(idx)];
    avcodec_free_context(&ctx);
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) {
        convLog(QStringLiteral("      Open codec fail \n"));
        avcodec_free_context(&ctx);
        return false;
    }
    convLog(QStringLiteral("      Open codec Success \n"));

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    // The decoder reads past the end of its input: give it padded bytes.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), payload, size);
    packet->data = padded.data();
    packet->size = int(size);
    if (avcodec_send_packet(ctx, packet) >= 0) {
        avcodec_send_packet(ctx, nullptr); // drain: one picture in, one picture out
        got = avcodec_receive_frame(ctx, frame) >= 0;
    }
    if (got) {
        convLog(QStringLiteral("      width: %1, height: %2").arg(frame->width).arg(frame->height));
        track.width = uint32_t(frame->width);
        track.height = uint32_t(frame->height);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return got && track.width > 0 && track.height > 0;
}

// The payload is copied into its own buffer. That buffer is moved into the worker's queue when the
// worker exists; otherwise it is decoded here on the calling thread.
void CConvertEngine::ParseAudio(uint64_t elementPos, uint32_t timeStamp, uint64_t payloadPos, uint32_t size)
{
    if (size == 0)
        return;
    std::vector<uint8_t> payload(size);
    if (!m_inFile.readAt(payloadPos, payload.data(), size))
        return;
    if (m_pAudioWorker)
        m_pAudioWorker->Push(elementPos, timeStamp, std::move(payload));
    else
        DecodeAudio(elementPos, timeStamp, payload.data(), size);
}

void CConvertEngine::DecodeAudio(uint64_t elementPos, uint32_t timeStamp, const uint8_t* payload, uint32_t size)
{
    // Room for two samples per payload byte. All of m_pcm is written, so each record adds exactly
    // twice its payload size in samples.
    m_pcm.resize(size_t(size) * 2);
    m_audioDecoder.decode(payload, size, m_pcm.data(), 1, m_bAudioFirstPacket);
    m_bAudioFirstPacket = false;

    // Samples per millisecond, by integer division: 16000 Hz gives 16 and 44100 Hz gives 44.
    const uint64_t perMs = m_nAudioSampleRate / 1000;
    const uint32_t t = timeStamp + uint32_t(m_nAudioTimeShift);
    // The target defaults to the current end, so a record with a wrong stamp is appended.
    // Otherwise, with first stamp 5000, shifted stamp 5100 and 16 per ms, the target is 1600
    // samples.
    uint64_t target = m_nAudioSamples;
    if (stampIsWrong(elementPos, t))
        convLog(QStringLiteral("wrong time stamp %1 of the sound at %2: placed after the sound before it")
                    .arg(timeStamp).arg(elementPos));
    else
        target = uint64_t(int32_t(t - m_nFirstTimeStamp)) * perMs;

    // Silence up to the record's place; where it overlaps what is written by
    // more than a little, the overlapping start is left out so that the rest
    // stays in its place.
    uint64_t skip = 0;
    // With 16 per ms, the fill margin is 160 samples and the late margin 320. For target 1600,
    // with 1000 samples written, 600 samples of silence come first. With 1700 written, the record
    // is appended as it is. With 2000 written, 400 samples are skipped.
    if (target > m_nAudioSamples + kAudioFillMs * perMs)
        WriteSilence(target - m_nAudioSamples);
    else if (target + kAudioLateMs * perMs < m_nAudioSamples)
        skip = m_nAudioSamples - target;
    const uint64_t count = m_pcm.size();
    // A record that lies wholly within sound already written adds nothing.
    if (skip >= count) {
        convLog(QStringLiteral("sound at %1 lies within the sound before it: left out").arg(elementPos));
        return;
    }
    if (!WriteStreamData(kStreamAudio, reinterpret_cast<const uint8_t*>(m_pcm.data() + skip), (count - skip) * 2,
                         StreamTarget::Parse))
        m_bAudioWriteFailed = true;
    m_nAudioSamples += count - skip;
}

// Writes zeros in chunks of at most 32000 bytes, two bytes per sample, and stops at the first
// failed write. The sample count still advances by the full amount.
void CConvertEngine::WriteSilence(uint64_t samples)
{
    static const uint8_t kZeros[32000] = {};
    uint64_t bytes = samples * 2;
    while (bytes > 0 && !m_bAudioWriteFailed) {
        const uint64_t n = std::min<uint64_t>(bytes, sizeof kZeros);
        if (!WriteStreamData(kStreamAudio, kZeros, n, StreamTarget::Parse))
            m_bAudioWriteFailed = true;
        bytes -= n;
    }
    m_nAudioSamples += samples;
}

void CConvertEngine::FinishAudio()
{
    // The sound track counts whole 20 ms frames: the last one is completed with silence.
    const uint64_t perFrame = m_nAudioBytesPerFrame / 2;
    // For example, 640 bytes per frame gives 320 samples. Then 1000 samples leave 40 over, so 280
    // samples of silence make 1280 samples, or 4 frames.
    if (m_nAudioSamples % perFrame)
        WriteSilence(perFrame - m_nAudioSamples % perFrame);
    m_nAudioFrames = uint32_t(m_nAudioSamples / perFrame);
}

} // namespace lumo
