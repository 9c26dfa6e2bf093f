/*
 * Builds the trak atom trees of a QuickTime movie. BuildVideoTrack turns a stream record's picture
 * entries into one sample description per decoder configuration, plus timing, sync, size, chunk
 * and chunk-offset tables. BuildAudioTrack describes the PCM file as equal-sized samples in fixed
 * chunks; both hand tkhd, mdhd and minf to MakeTrak. Video timing is in ms and comes from
 * VideoSampleDurations, which VideoTrackEndMs also uses so the caller can size the movie first.
 * Chunk offsets assume each stream's data lies back to back from the dataOffset the caller sets.
 */
#include "MovieTracks.h"

#include "Avc1Atom.h"
#include "DrefAtom.h"
#include "HdlrAtom.h"
#include "MdhdAtom.h"
#include "SimpleAtom.h"
#include "SmhdAtom.h"
#include "SowtAtom.h"
#include "StcoAtom.h"
#include "StscAtom.h"
#include "StsdAtom.h"
#include "StssAtom.h"
#include "StszAtom.h"
#include "SttsAtom.h"
#include "TkhdAtom.h"
#include "VmhdAtom.h"

#include <algorithm>

namespace lumo {
namespace {

// Pictures per full chunk of a video track.
constexpr uint32_t kVideoChunkSamples = 20;

std::unique_ptr<CAtomBase> MakeDinf()
{
    auto dinf = std::make_unique<CSimpleAtom>("dinf");
    dinf->AddChild(std::make_unique<CDrefAtom>());
    return dinf;
}

// Assembles trak as tkhd then mdia, with mdia holding mdhd, a handler marked sound or video, and
// minf, in the order added.
std::unique_ptr<CAtomBase> MakeTrak(std::unique_ptr<CTkhdAtom> tkhd, std::unique_ptr<CMdhdAtom> mdhd,
                                    bool sound, std::unique_ptr<CAtomBase> minf)
{
    auto hdlr = std::make_unique<CHdlrAtom>();
    hdlr->m_bSound = sound ? 1 : 0;
    auto mdia = std::make_unique<CSimpleAtom>("mdia");
    mdia->AddChild(std::move(mdhd));
    mdia->AddChild(std::move(hdlr));
    mdia->AddChild(std::move(minf));
    auto trak = std::make_unique<CSimpleAtom>("trak");
    trak->AddChild(std::move(tkhd));
    trak->AddChild(std::move(mdia));
    return trak;
}

// Sample description index of an entry; out-of-range indices fall back to
// the first description so that every sample stays decodable.
uint32_t DescriptionIndex(const SampleEntry& entry, size_t descriptions)
{
    // decoderIndex counts from 1; 0 or anything past the configurations becomes 1.
    return entry.decoderIndex >= 1 && entry.decoderIndex <= descriptions ? entry.decoderIndex : 1;
}

} // namespace

// One sample per picture entry.
uint32_t VideoTrackSampleCount(size_t entryCount)
{
    return uint32_t(entryCount);
}

bool CanBuildVideoTrack(const StreamRecord& stream)
{
    return !stream.samples.empty() && !stream.decoders.empty();
}

// Stream s is shown when present, selected by bit s of types (1 local, 2 remote, 4 content) and
// buildable.
std::array<bool, 3> ShownStreams(const std::array<StreamRecord, 3>& tracks, uint32_t types)
{
    std::array<bool, 3> shown{};
    for (size_t s = 0; s < 3; ++s)
        shown[s] = tracks[s].present && (types & (1u << s)) && CanBuildVideoTrack(tracks[s]);
    return shown;
}

namespace {
// Durations of every picture but the last, from the picture times relative to
// the first picture. A picture stamped no later than the one before still
// gets 1 ms, and the time is taken back from the pictures after it, so that
// decode times rise strictly (readers reject repeated ones) and stay on the
// stamps. end receives where the last picture starts in media time.
std::vector<uint32_t> DurationsBeforeLast(const std::vector<SampleEntry>& e, int64_t& end)
{
    std::vector<uint32_t> durations;
    end = 0;
    for (size_t k = 0; k + 1 < e.size(); ++k) {
        // The unsigned difference is read as signed 32-bit, so a stamp earlier than the first
        // gives a negative time, which the next line lifts to end + 1. Example: stamps 1000, 1040,
        // 1040, 1100 give durations 40, 1, 59 and starts 0, 40, 41, 100.
        const int64_t stamp = int32_t(e[k + 1].timeMs - e[0].timeMs);
        const int64_t next = std::max(stamp, end + 1);
        durations.push_back(uint32_t(next - end));
        end = next;
    }
    return durations;
}

int64_t StartInMovie(const StreamRecord& stream, uint32_t firstTimeStamp)
{
    // Signed ms from the recording's first element to the stream's first picture, through the same
    // signed reading of the unsigned difference.
    return int32_t(stream.samples[0].timeMs - firstTimeStamp);
}
} // namespace

std::vector<uint32_t> VideoSampleDurations(const StreamRecord& stream, const VideoTrackParams& params)
{
    if (stream.samples.empty())
        return {};
    int64_t end = 0;
    std::vector<uint32_t> durations = DurationsBeforeLast(stream.samples, end);
    // The last picture has no picture after it to end it: it lasts as long as
    // the one before it, and stays until the movie ends where that is later,
    // as a stream that stops early would otherwise leave a short track that
    // readers take for a preview image and drop.
    uint32_t last = durations.empty() ? kLonePictureMs : durations.back();
    // Example: a 10000 ms movie and a stream starting 2000 ms into it, whose last picture starts
    // at 7000 with 40 ms. Since 7040 falls short of 8000, the last picture lasts 1000 ms.
    const int64_t movieEndInMedia = int64_t(params.movieDurationMs) - StartInMovie(stream, params.firstTimeStamp);
    if (movieEndInMedia > end + last)
        last = uint32_t(movieEndInMedia - end);
    durations.push_back(last);
    return durations;
}

// Default parameters carry no movie duration, so the last picture is not stretched and Run can
// know each end before the movie duration exists. Example: start 2000 and durations summing to
// 7040 give 9040.
uint32_t VideoTrackEndMs(const StreamRecord& stream, uint32_t firstTimeStamp)
{
    if (stream.samples.empty())
        return 0;
    VideoTrackParams params;
    params.firstTimeStamp = firstTimeStamp;
    int64_t media = 0;
    for (uint32_t d : VideoSampleDurations(stream, params))
        media += d;
    // Clamped at 0 for a stream whose pictures end before the recording's first element.
    return uint32_t(std::max<int64_t>(0, StartInMovie(stream, firstTimeStamp) + media));
}

std::unique_ptr<CAtomBase> BuildVideoTrack(const StreamRecord& stream, uint32_t trackId, const VideoTrackParams& params,
                                           const AtomLog& log, uint32_t* trackDurationMs)
{
    if (!CanBuildVideoTrack(stream))
        return nullptr;
    const std::vector<SampleEntry>& e = stream.samples;
    const size_t n = e.size();
    const uint32_t m = VideoTrackSampleCount(n);
    const size_t descriptions = stream.decoders.size();

    auto stsd = std::make_unique<CStsdAtom>();
    if (log) {
        log("");
        log("BuildVideoTrack add decoder atom  decoder number = " + std::to_string(descriptions));
    }
    // One avc1 description per configuration, in order, so description index i means configuration
    // i; each carries the stream's picture size.
    for (const DecoderConfig& config : stream.decoders) {
        auto avc1 = std::make_unique<CAvc1Atom>();
        avc1->SetParameterSets(config.sps.data(), config.spsLength, config.pps.data(), config.ppsLength);
        avc1->m_nWidth = stream.width;
        avc1->m_nHeight = stream.height;
        stsd->AddChild(std::move(avc1));
    }

    auto stts = std::make_unique<CSttsAtom>();
    auto stss = std::make_unique<CStssAtom>();
    auto stsz = std::make_unique<CStszAtom>();
    const std::vector<uint32_t> durations = VideoSampleDurations(stream, params);
    const int64_t startInMovie = StartInMovie(stream, params.firstTimeStamp);
    uint32_t mediaDuration = 0;
    // stts gets one entry per picture, stss numbers the sync pictures from 1, and stsz gives each
    // picture's size.
    for (uint32_t k = 0; k < m; ++k) {
        stts->m_vecEntries.push_back({1, durations[k]});
        mediaDuration += durations[k];
        if (e[k].isSync())
            stss->m_vecEntries.push_back(k + 1);
        stsz->m_vecEntries.push_back(uint32_t(e[k].size()));
    }

    // Chunks of up to 20 pictures that share a sample description; the last
    // picture of the table forms a chunk of its own.
    auto stsc = std::make_unique<CStscAtom>();
    auto stco = std::make_unique<CStcoAtom>();
    // The first chunk starts at the stream's data offset, and after each chunk the start of the
    // next is pushed. The final entry is therefore where the lone last picture starts.
    uint64_t offset = stream.dataOffset;
    stco->m_vecEntries.push_back(offset);
    uint32_t chunk = 1;
    size_t k = 0;
    // CanBuildVideoTrack guarantees m is at least 1, so m - 1 cannot wrap; the last picture is
    // left out of the runs.
    const size_t runEnd = m - 1;
    while (k < runEnd) {
        const uint32_t index = DescriptionIndex(e[k], descriptions);
        size_t runStop = k;
        // A run is a stretch of pictures with the same description index.
        while (runStop < runEnd && DescriptionIndex(e[runStop], descriptions) == index)
            ++runStop;
        const size_t count = runStop - k;
        const size_t full = count / kVideoChunkSamples, rest = count % kVideoChunkSamples;
        // One stsc entry covers all full chunks of the run, as an entry holds until the next
        // entry's first chunk. Example: a run of 45 pictures from chunk 1 gives {1, 20} and {3,
        // 5}, and the next run starts at chunk 4.
        if (full)
            stsc->m_vecEntries.push_back({chunk, kVideoChunkSamples, index});
        for (size_t c = 0; c < full; ++c) {
            for (size_t i = 0; i < kVideoChunkSamples; ++i)
                offset += e[k++].size();
            stco->m_vecEntries.push_back(offset);
            ++chunk;
        }
        if (rest) {
            stsc->m_vecEntries.push_back({chunk, uint32_t(rest), index});
            for (size_t i = 0; i < rest; ++i)
                offset += e[k++].size();
            stco->m_vecEntries.push_back(offset);
            ++chunk;
        }
    }
    // With a single picture this is the only entry, chunk 1, and stco holds just the data offset.
    stsc->m_vecEntries.push_back({chunk, 1, DescriptionIndex(e[m - 1], descriptions)});

    auto stbl = std::make_unique<CSimpleAtom>("stbl");
    stbl->AddChild(std::move(stsd));
    stbl->AddChild(std::move(stts));
    stbl->AddChild(std::move(stss));
    stbl->AddChild(std::move(stsc));
    stbl->AddChild(std::move(stsz));
    stbl->AddChild(std::move(stco));

    auto minf = std::make_unique<CSimpleAtom>("minf");
    minf->AddChild(std::make_unique<CVmhdAtom>());
    minf->AddChild(MakeDinf());
    minf->AddChild(std::move(stbl));

    auto mdhd = std::make_unique<CMdhdAtom>();
    mdhd->m_nTimeScale = 1000;
    // With time scale 1000, the media duration is the sum of the picture durations in ms.
    mdhd->m_nDuration = mediaDuration;
    mdhd->m_dates.SetBoth(params.date);

    auto tkhd = std::make_unique<CTkhdAtom>();
    tkhd->m_nLayer = params.layer;
    tkhd->m_nTrackId = int32_t(trackId);
    tkhd->m_dates.SetBoth(params.date);
    // The track header holds the end on the movie's timeline, the start in the movie plus the
    // media duration, clamped at 0.
    tkhd->m_nDuration = int32_t(std::max<int64_t>(0, startInMovie + mediaDuration));
    if (trackDurationMs)
        *trackDurationMs = uint32_t(tkhd->m_nDuration);
    // The arranged placement PlaceStreams stored in the stream record.
    tkhd->m_nX = stream.left;
    tkhd->m_nY = stream.top;
    tkhd->m_nWidth = stream.right - stream.left;
    tkhd->m_nHeight = stream.bottom - stream.top;
    tkhd->m_log = log;
    if (log) {
        log("pTkhdAtom->m_nX = " + std::to_string(tkhd->m_nX) + "    , pTkhdAtom->m_nY = "
            + std::to_string(tkhd->m_nY));
        log("pTkhdAtom->m_nWidth = " + std::to_string(tkhd->m_nWidth) + ", pTkhdAtom->m_nHeight = "
            + std::to_string(tkhd->m_nHeight));
    }
    return MakeTrak(std::move(tkhd), std::move(mdhd), false, std::move(minf));
}

std::unique_ptr<CAtomBase> BuildAudioTrack(const AudioTrackParams& audio, uint32_t trackId, const AtomLog& log)
{
    const uint32_t samples = audio.SampleCount();
    if (samples == 0)
        return nullptr;

    auto stsd = std::make_unique<CStsdAtom>();
    auto sowt = std::make_unique<CSowtAtom>();
    sowt->m_nSampleRate = audio.sampleRate;
    sowt->m_bStereo = audio.stereo;
    stsd->AddChild(std::move(sowt));

    auto stts = std::make_unique<CSttsAtom>();
    // One entry: every sample lasts one unit of the sample-rate time scale.
    stts->m_vecEntries.push_back({samples, 1});

    // With C = kSoundChunkSamples, 2C + 7 samples give {1, C} and {3, 7}, so three chunks, and 2C
    // give {1, C} and {2, C}. Exactly C gives only {1, C}, and fewer than C give a single {1,
    // samples}.
    const uint32_t fullChunks = samples / kSoundChunkSamples;
    const uint32_t rest = samples % kSoundChunkSamples;
    auto stsc = std::make_unique<CStscAtom>();
    if (samples > kSoundChunkSamples)
        stsc->m_vecEntries.push_back({1, kSoundChunkSamples, 1});
    if (rest == 0)
        stsc->m_vecEntries.push_back({fullChunks, kSoundChunkSamples, 1});
    else
        stsc->m_vecEntries.push_back({fullChunks + 1, rest, 1});

    auto stsz = std::make_unique<CStszAtom>();
    // All samples share one size, given as the single entry.
    stsz->m_bConstantSize = true;
    stsz->m_nSampleCount = samples;
    stsz->m_vecEntries.push_back(audio.SampleBytes());

    auto stco = std::make_unique<CStcoAtom>();
    const uint32_t chunks = fullChunks + (rest ? 1 : 0);
    // The PCM lies contiguous from dataOffset, so chunk c starts c full chunks in; the product is
    // formed in 64 bits.
    const uint64_t chunkBytes = uint64_t(kSoundChunkSamples) * audio.SampleBytes();
    for (uint32_t c = 0; c < chunks; ++c)
        stco->m_vecEntries.push_back(audio.dataOffset + c * chunkBytes);

    auto stbl = std::make_unique<CSimpleAtom>("stbl");
    stbl->AddChild(std::move(stsd));
    stbl->AddChild(std::move(stts));
    stbl->AddChild(std::move(stsc));
    stbl->AddChild(std::move(stsz));
    stbl->AddChild(std::move(stco));

    auto minf = std::make_unique<CSimpleAtom>("minf");
    minf->AddChild(std::make_unique<CSmhdAtom>());
    minf->AddChild(MakeDinf());
    minf->AddChild(std::move(stbl));

    auto mdhd = std::make_unique<CMdhdAtom>();
    // The media time scale is the sample rate, so the media duration is the sample count.
    mdhd->m_nTimeScale = audio.sampleRate;
    mdhd->m_nDuration = samples;
    mdhd->m_dates.SetBoth(audio.date);

    auto tkhd = std::make_unique<CTkhdAtom>();
    tkhd->m_nLayer = 0;
    tkhd->m_nTrackId = int32_t(trackId);
    tkhd->m_dates.SetBoth(audio.date);
    // In ms, the movie time scale.
    tkhd->m_nDuration = int32_t(audio.DurationMs());
    tkhd->m_log = log;
    return MakeTrak(std::move(tkhd), std::move(mdhd), true, std::move(minf));
}

} // namespace lumo
