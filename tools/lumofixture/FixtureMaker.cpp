/*
 * Builds a fixture recording from parsed options. Maker sets up one VideoStream per present video
 * stream plus the audio encoder. writeRecords then repeatedly picks the earliest pending header,
 * picture or audio element by play time and writes it through RecordingWriter. Every element goes
 * through writeElement, which stamps it, notes key-picture offsets, updates the per-stream
 * StreamCount and appends to the optional stream dumps. finishFile writes the index area, index
 * offset and optional INFO block from those counts, then the accounting file. makeFixture deletes
 * the output when any step after its creation fails.
 */
#include "FixtureMaker.h"

#include "AudioEncoder.h"
#include "ByteOrder.h"
#include "PictureSource.h"
#include "RecordFormat.h"
#include "RecordingInfo.h"
#include "RecordingWriter.h"
#include "VideoEncoder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

namespace lumofixture {

namespace {

constexpr uint8_t kIndexMagic[4] = {'L', 'I', 'D', 'X'};
// Each entry holds the offset's high and low 32 bits, the stamp, one stream byte and three zero
// bytes.
constexpr size_t kIndexEntrySize = 16;

// Gives the descriptor code written into headers; 0 comes back only for a value outside the enum.
uint16_t codecCode(VideoCodec c)
{
    switch (c) {
    case VideoCodec::H261: return lumo::kCodecH261;
    case VideoCodec::H263: return lumo::kCodecH263;
    case VideoCodec::H263p: return lumo::kCodecH263p;
    case VideoCodec::H264: return lumo::kCodecH264;
    }
    return 0;
}

const char* dumpExtension(VideoCodec c)
{
    // H.263+ is read by the same raw H.263 demuxer.
    switch (c) {
    case VideoCodec::H261: return "h261";
    case VideoCodec::H264: return "h264";
    default: return "h263";
    }
}

// Per-stream totals for the accounting file and the INFO block; firstStamp is set by the first
// counted element, so it stays 0 for a stream that never wrote one.
struct StreamCount {
    uint64_t elements = 0;
    uint64_t keys = 0;
    uint64_t bytes = 0;
    uint32_t firstStamp = 0;
    uint32_t lastStamp = 0;
};

// Encoding state for one video stream. nextPicture is both the grid slot under consideration and
// the picture number passed to the encoder, so slots skipped in gaps leave holes in that
// numbering. forceKey asks for a key picture on the next encode; sinceKey counts pictures since
// the last key one.
struct VideoStream {
    Stream stream = Stream::Local;
    VideoFormat format;
    int gop = 0;
    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<PictureSource> source;
    int64_t nextPicture = 0;   // slot on the frame-rate grid
    bool forceKey = true;
    int sinceKey = 0;

    // Computed from the slot number each time with truncating division, so the grid does not
    // drift: at 15 fps slots 1, 2 and 3 fall at 66, 133 and 200 ms.
    uint32_t slotTime(int64_t n) const { return uint32_t(n * 1000 / format.fps); }
};

class Maker {
public:
    explicit Maker(const FixtureOptions& o) : m_o(o) {}

    bool run(std::string& error);
    bool createdOutput() const { return m_createdOutput; }

private:
    bool writeRecords(std::string& error);
    bool finishFile(std::string& error);
    // Returns the first gap of stream s that covers playTime, or null; overlapping gaps therefore
    // act as one.
    const Gap* gapAt(Stream s, uint32_t playTime) const
    {
        for (const Gap& g : m_o.gaps)
            if (g.stream == s && g.covers(playTime))
                return &g;
        return nullptr;
    }
    // True only until stream s has counted its first element, which is the element --zero-stamp
    // stamps 0.
    bool zeroStamped(Stream s) const { return m_o.zeroStamp == s && m_counts[int(s)].elements == 0; }
    std::optional<uint32_t> nextVideoTime(VideoStream& v);
    std::optional<uint32_t> nextAudioTime();
    std::vector<uint32_t> headerTimes() const;
    std::vector<Descriptor> descriptors() const;
    bool openVideo(VideoStream& v, std::string& error);
    bool applyCodecChanges(uint32_t upTo, std::string& error);
    // dumpKind names the stream dump the payload goes to ("h264", "g722", ...).
    bool writeElement(Stream s, uint32_t playTime, const std::vector<uint8_t>& payload, bool key,
                      const char* dumpKind, std::string& error);
    void count(Stream s, uint32_t stamp, size_t bytes, bool key);
    bool dump(Stream s, const char* extension, const std::vector<uint8_t>& payload, std::string& error);
    std::vector<uint8_t> indexArea() const;
    lumo::InfoTotals infoTotals() const;
    bool writeAccounting(uint64_t dataEnd, uint64_t fileSize, std::string& error) const;

    const FixtureOptions& m_o;
    RecordingWriter m_writer;
    bool m_createdOutput = false;
    std::vector<VideoStream> m_video;
    AudioEncoder m_audio;
    // Slot index on the 20 ms audio grid, moved past gaps and advanced after each written element.
    int64_t m_nextAudio = 0;
    // Cursor into m_changes, which run sorts by atMs; entries before it have been applied.
    size_t m_appliedChanges = 0;
    std::vector<CodecChange> m_changes;

    StreamCount m_counts[kStreamCount];
    uint64_t m_headers = 0;
    bool m_anyElement = false;
    bool m_startKnown = false;
    // m_fileStartTime is the first nonzero stamp counted and m_largestStamp the largest stamp of
    // all; together they give the INFO duration. m_playSpan is the largest play time written,
    // independent of stamps.
    uint32_t m_fileStartTime = 0;
    uint32_t m_largestStamp = 0;
    uint32_t m_playSpan = 0;
    // One key element: the file offset where its record starts, its stamp and its stream, for the
    // index area.
    struct KeyEntry {
        uint64_t offset;
        uint32_t stamp;
        Stream stream;
    };
    std::vector<KeyEntry> m_keyEntries;
    // Open dump files keyed by file name, so a codec change starts a second file for the same
    // stream.
    std::map<std::string, std::unique_ptr<std::ofstream>> m_dumps;
};

// Skips grid slots inside a gap of this stream and returns the first slot time below durationMs
// without consuming it. Repeated calls return the same time until writeRecords advances
// nextPicture. A gap that resumes with a key sets forceKey, so the first picture after it is a key
// picture.
std::optional<uint32_t> Maker::nextVideoTime(VideoStream& v)
{
    for (;; ++v.nextPicture) {
        const uint32_t t = v.slotTime(v.nextPicture);
        if (t >= m_o.durationMs)
            return std::nullopt;
        const Gap* gap = gapAt(v.stream, t);
        if (!gap)
            return t;
        if (gap->resumeWithKey)
            v.forceKey = true; // after a gap the stream resumes with a key picture
    }
}

// The same search on the 20 ms grid: with an audio gap at 100 lasting 100 ms, slots 100 to 180 are
// skipped and 200 is returned. Gaps force nothing here.
std::optional<uint32_t> Maker::nextAudioTime()
{
    for (;; ++m_nextAudio) {
        const uint32_t t = uint32_t(m_nextAudio * kAudioElementMs);
        if (t >= m_o.durationMs)
            return std::nullopt;
        if (!gapAt(Stream::Audio, t))
            return t;
    }
}

// Gives the play times of repeated headers: multiples of headerEveryMs below durationMs plus every
// in-range codec change time, sorted and deduplicated. With every 2000, duration 5000 and a change
// at 3000 the result is 2000, 3000, 4000; a change at 4000 would merge with the periodic header.
// Changes at 0 go into the first header instead.
std::vector<uint32_t> Maker::headerTimes() const
{
    std::vector<uint32_t> times;
    if (m_o.headerEveryMs)
        for (uint64_t t = m_o.headerEveryMs; t < m_o.durationMs; t += m_o.headerEveryMs)
            times.push_back(uint32_t(t));
    for (const CodecChange& c : m_changes)
        if (c.atMs > 0 && c.atMs < m_o.durationMs)
            times.push_back(c.atMs);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// One descriptor per open video stream in Local, Remote, Content order with its current codec,
// then audio, then padding. Padding stops once the list reaches kMaxDescriptors. Content gets the
// local subtype.
std::vector<Descriptor> Maker::descriptors() const
{
    std::vector<Descriptor> list;
    for (const VideoStream& v : m_video) {
        const uint8_t type = v.stream == Stream::Content ? lumo::kTypeContent : lumo::kTypeCamera;
        const uint8_t sub = v.stream == Stream::Remote ? lumo::kSubRemote : lumo::kSubLocal;
        list.push_back({type, codecCode(v.format.codec), sub});
    }
    if (m_o.present[int(Stream::Audio)])
        list.push_back({lumo::kTypeAudio, kAudioCodecCode, 0});
    // Padding descriptors of a stream type no reader uses.
    for (int i = 0; i < m_o.extraDescriptors && list.size() < size_t(kMaxDescriptors); ++i)
        list.push_back({3, uint16_t(100 + i), 0});
    return list;
}

// Replaces any existing encoder, as on a codec change, and forces the next picture to be a key
// picture, since a fresh encoder has no reference picture.
bool Maker::openVideo(VideoStream& v, std::string& error)
{
    v.encoder = std::make_unique<VideoEncoder>();
    if (!v.encoder->open(v.format, v.gop, m_o.filler, error)) {
        error = std::string(streamName(v.stream)) + ": " + error;
        return false;
    }
    v.forceKey = true;
    return true;
}

// Applies, in time order, every change due at or before upTo. It is called only when a header is
// written, so a change takes effect at the header headerTimes placed at its time. A change to the
// codec a stream already uses does not reopen the encoder, and changes at or after durationMs
// never apply.
bool Maker::applyCodecChanges(uint32_t upTo, std::string& error)
{
    for (; m_appliedChanges < m_changes.size() && m_changes[m_appliedChanges].atMs <= upTo; ++m_appliedChanges) {
        const CodecChange& c = m_changes[m_appliedChanges];
        for (VideoStream& v : m_video) {
            if (v.stream != c.stream || v.format.codec == c.codec)
                continue;
            v.format.codec = c.codec;
            if (!openVideo(v, error))
                return false;
        }
    }
    return true;
}

// Only the first nonzero stamp becomes the file start time, so elements stamped 0 by --zero-first
// or --zero-stamp do not pull it to 0.
void Maker::count(Stream s, uint32_t stamp, size_t bytes, bool key)
{
    StreamCount& c = m_counts[int(s)];
    if (c.elements == 0)
        c.firstStamp = stamp;
    c.lastStamp = stamp;
    ++c.elements;
    c.keys += key ? 1 : 0;
    c.bytes += bytes;
    if (!m_startKnown && stamp != 0) {
        m_startKnown = true;
        m_fileStartTime = stamp;
    }
    m_largestStamp = std::max(m_largestStamp, stamp);
}

// Without a dump directory nothing is written. Files are opened on first use with truncation, one
// per stream and extension; write errors surface only when finishFile closes them.
bool Maker::dump(Stream s, const char* extension, const std::vector<uint8_t>& payload, std::string& error)
{
    if (m_o.dumpDir.empty())
        return true;
    const std::string name = std::string(streamName(s)) + "." + extension;
    auto& out = m_dumps[name];
    if (!out) {
        out = std::make_unique<std::ofstream>(m_o.dumpDir + "/" + name, std::ios::binary | std::ios::trunc);
        if (!*out) {
            error = "cannot write " + m_o.dumpDir + "/" + name;
            return false;
        }
    }
    out->write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    return true;
}

// Writes one element record, or two when --zero-first is set and no element has been written yet.
// Each copy adds an index entry when it is a key element, is counted and is dumped, so in that
// case the dump holds the payload twice. The stamp is startStamp plus play time (100000 + 40 =
// 100040), except 0 for the extra copy and for a --zero-stamp stream's first element.
bool Maker::writeElement(Stream s, uint32_t playTime, const std::vector<uint8_t>& payload, bool key,
                         const char* dumpKind, std::string& error)
{
    ElementRecord e;
    e.streamType = s == Stream::Audio ? lumo::kTypeAudio : s == Stream::Content ? lumo::kTypeContent : lumo::kTypeCamera;
    e.subType = s == Stream::Remote ? lumo::kSubRemote : lumo::kSubLocal;
    e.key = key;
    e.payload = &payload;
    const int copies = (m_o.zeroFirst && !m_anyElement) ? 2 : 1;
    const bool zero = zeroStamped(s);
    for (int i = 0; i < copies; ++i) {
        // The extra first element is the first one again, stamped 0.
        e.timeStamp = (i + 1 < copies || zero) ? 0u : m_o.startStamp + playTime;
        // The position is taken before the write, so the offset points at the start of this
        // record.
        if (key)
            m_keyEntries.push_back({m_writer.position(), e.timeStamp, s});
        if (!m_writer.writeElement(e)) {
            error = "cannot write " + m_o.output;
            return false;
        }
        count(s, e.timeStamp, payload.size(), key);
        if (!dump(s, dumpKind, payload, error))
            return false;
    }
    m_anyElement = true;
    m_playSpan = std::max(m_playSpan, playTime);
    return true;
}

std::vector<uint8_t> Maker::indexArea() const
{
    // Our own small index: a magic, the entry count, then offset and stamp of
    // every key picture. Readers of the media data never look at it.
    std::vector<uint8_t> area(size_t(m_o.indexAreaBytes), 0);
    std::vector<uint8_t> table(8 + m_keyEntries.size() * kIndexEntrySize, 0);
    std::copy(kIndexMagic, kIndexMagic + 4, table.begin());
    lumo::writeBE32(table.data() + 4, uint32_t(m_keyEntries.size()));
    for (size_t i = 0; i < m_keyEntries.size(); ++i) {
        uint8_t* p = table.data() + 8 + i * kIndexEntrySize;
        lumo::writeBE32(p, uint32_t(m_keyEntries[i].offset >> 32));
        lumo::writeBE32(p + 4, uint32_t(m_keyEntries[i].offset));
        lumo::writeBE32(p + 8, m_keyEntries[i].stamp);
        p[12] = uint8_t(m_keyEntries[i].stream);
    }
    // Copies as much of the table as the area holds and leaves the rest zero; a zero-byte area
    // holds nothing.
    std::copy_n(table.begin(), std::min(table.size(), area.size()), area.begin());
    return area;
}

lumo::InfoTotals Maker::infoTotals() const
{
    // The INFO block's definitions: 32-bit totals, and the duration from the
    // largest stamp by unsigned comparison.
    lumo::InfoTotals t;
    // For example, a largest stamp of 105000 and a start of 100000 give 5000; a largest stamp not
    // above the start gives 0.
    t.durationMs = m_largestStamp > m_fileStartTime ? m_largestStamp - m_fileStartTime : 0;
    t.localBytes = uint32_t(m_counts[int(Stream::Local)].bytes);
    t.remoteBytes = uint32_t(m_counts[int(Stream::Remote)].bytes);
    t.contentBytes = uint32_t(m_counts[int(Stream::Content)].bytes);
    // Audio is reported as PCM bytes, four per coded octet.
    t.audioPcmBytes = uint32_t(m_counts[int(Stream::Audio)].bytes) * 4u;
    return t;
}

// Writes key=value lines, or nothing when no path was given; a failure to open or write shows in
// the stream state after close.
bool Maker::writeAccounting(uint64_t dataEnd, uint64_t fileSize, std::string& error) const
{
    if (m_o.accountingPath.empty())
        return true;
    std::ofstream out(m_o.accountingPath, std::ios::trunc);
    const lumo::InfoTotals t = infoTotals();
    out << "duration_ms=" << t.durationMs << "\n"
        << "local_bytes=" << t.localBytes << "\n"
        << "remote_bytes=" << t.remoteBytes << "\n"
        << "content_bytes=" << t.contentBytes << "\n"
        << "audio_pcm_bytes=" << t.audioPcmBytes << "\n";
    for (int s = 0; s < kStreamCount; ++s) {
        const StreamCount& c = m_counts[s];
        const std::string name = streamName(Stream(s));
        out << name << "_elements=" << c.elements << "\n"
            << name << "_keys=" << c.keys << "\n"
            << name << "_payload_bytes=" << c.bytes << "\n"
            << name << "_first_stamp=" << c.firstStamp << "\n"
            << name << "_last_stamp=" << c.lastStamp << "\n";
    }
    out << "file_start_time=" << m_fileStartTime << "\n"
        << "play_span_ms=" << m_playSpan << "\n"
        << "start_time=" << m_o.startTimeSec << "\n"
        << "end_time=" << m_o.startTimeSec + (m_o.durationMs + 500) / 1000 << "\n"
        << "data_end=" << dataEnd << "\n"
        << "file_size=" << fileSize << "\n"
        << "headers=" << m_headers << "\n";
    out.close();
    if (!out) {
        error = "cannot write " + m_o.accountingPath;
        return false;
    }
    return true;
}

// Streams and encoders are set up before the output is created, so a setup failure leaves no file.
bool Maker::run(std::string& error)
{
    m_changes = m_o.codecChanges;
    // The stable sort keeps the command-line order of changes that share a time; both are applied
    // in turn, so the later one wins.
    std::stable_sort(m_changes.begin(), m_changes.end(),
                     [](const CodecChange& a, const CodecChange& b) { return a.atMs < b.atMs; });
    // Only the three video streams. m_video keeps Local, Remote, Content order, and that order
    // settles ties in writeRecords.
    for (int s = 0; s < 3; ++s) {
        if (!m_o.present[s])
            continue;
        VideoStream v;
        v.stream = Stream(s);
        v.format = m_o.video[s];
        // The default GOP is two seconds of pictures, for example 30 at 15 fps.
        v.gop = m_o.gop ? m_o.gop : 2 * v.format.fps;
        v.source = std::make_unique<PictureSource>(v.stream, v.format.width, v.format.height, m_o.seed);
        m_video.push_back(std::move(v));
    }
    for (const CodecChange& c : m_changes)
        if (!m_o.present[int(c.stream)]) {
            error = std::string("codec change for absent stream ") + streamName(c.stream);
            return false;
        }
    // Changes at play time 0 decide the codecs of the first header.
    for (; m_appliedChanges < m_changes.size() && m_changes[m_appliedChanges].atMs == 0; ++m_appliedChanges)
        for (VideoStream& v : m_video)
            if (v.stream == m_changes[m_appliedChanges].stream)
                v.format.codec = m_changes[m_appliedChanges].codec;
    for (VideoStream& v : m_video)
        if (!openVideo(v, error))
            return false;
    if (m_o.present[int(Stream::Audio)] && !m_audio.open(error))
        return false;

    if (!m_writer.open(m_o.output)) {
        error = "cannot create " + m_o.output;
        return false;
    }
    m_createdOutput = true;
    return writeRecords(error) && finishFile(error);
}

bool Maker::writeRecords(std::string& error)
{
    const uint32_t endSec = m_o.startTimeSec + (m_o.durationMs + 500) / 1000;
    // The first header carries startStamp, play time 0, and comes before any element.
    if (!m_writer.writeHeader(m_o.startStamp, m_o.startTimeSec, endSec, descriptors())) {
        error = "cannot write " + m_o.output;
        return false;
    }
    ++m_headers;

    const std::vector<uint32_t> headers = headerTimes();
    size_t nextHeader = 0;
    CodedPicture picture;
    std::vector<uint8_t> audio;
    for (;;) {
        // Pick the earliest next record; at equal times a header goes first,
        // then Local, Remote, Content and audio.
        std::optional<uint32_t> best;
        int which = -2; // -1 header, 0..2 video stream position, 3 audio
        if (nextHeader < headers.size()) {
            best = headers[nextHeader];
            which = -1;
        }
        for (size_t i = 0; i < m_video.size(); ++i) {
            const auto t = nextVideoTime(m_video[i]);
            // Strict comparisons keep the earlier candidate on equal times, which gives the tie
            // order described above.
            if (t && (!best || *t < *best)) {
                best = t;
                which = int(i);
            }
        }
        const auto ta = m_o.present[int(Stream::Audio)] ? nextAudioTime() : std::nullopt;
        if (ta && (!best || *ta < *best)) {
            best = ta;
            which = 3;
        }
        // The stream whose first element is stamped 0 goes first at its play time.
        if (m_o.zeroStamp && zeroStamped(*m_o.zeroStamp)) {
            const Stream z = *m_o.zeroStamp;
            for (size_t i = 0; i < m_video.size(); ++i) {
                const auto t = m_video[i].stream == z ? nextVideoTime(m_video[i]) : std::nullopt;
                if (t && best && *t <= *best) {
                    best = t;
                    which = int(i);
                }
            }
            if (z == Stream::Audio && ta && best && *ta <= *best) {
                best = ta;
                which = 3;
            }
        }
        // No candidate is left once every grid has passed durationMs and all headers are written.
        if (!best)
            break;
        const uint32_t t = *best;
        if (which == -1) {
            if (!applyCodecChanges(t, error))
                return false;
            if (!m_writer.writeHeader(m_o.startStamp + t, m_o.startTimeSec, endSec, descriptors())) {
                error = "cannot write " + m_o.output;
                return false;
            }
            ++m_headers;
            ++nextHeader;
        } else if (which == 3) {
            if (!m_audio.encode(t, audio, error) || !writeElement(Stream::Audio, t, audio, false, "g722", error))
                return false;
            // Advanced only after a successful write, so the next call to nextAudioTime moves to
            // the following slot.
            ++m_nextAudio;
        } else {
            VideoStream& v = m_video[size_t(which)];
            // The picture for this play time is drawn into the encoder's own frame before
            // encoding.
            v.source->draw(v.encoder->frame(), t);
            // A key picture is forced after a gap or an encoder reopen, or once gop pictures have
            // passed. With gop 30, a key at picture 0 sets sinceKey to 1, and picture 30 sees 30
            // and is forced. A key picture the encoder makes on its own also resets the count.
            const bool forceKey = v.forceKey || v.sinceKey >= v.gop;
            if (!v.encoder->encode(v.nextPicture, forceKey, picture, error)) {
                error = std::string(streamName(v.stream)) + ": " + error;
                return false;
            }
            v.forceKey = false;
            v.sinceKey = picture.key ? 1 : v.sinceKey + 1;
            if (!writeElement(v.stream, t, picture.payload, picture.key, dumpExtension(v.format.codec), error))
                return false;
            ++v.nextPicture;
        }
    }
    return true;
}

bool Maker::finishFile(std::string& error)
{
    // The data ends where the last record ended, and the index area follows it.
    const uint64_t dataEnd = m_writer.position();
    const uint64_t fileSize = dataEnd + m_o.indexAreaBytes;
    uint32_t indexOffset = 0;
    // Zero and Default leave the field at 0, Exact points it at the index area, and Large writes
    // UINT32_MAX, which lies past the end of any file below that size.
    switch (m_o.indexOffset) {
    case IndexOffsetMode::Exact:
        if (dataEnd > UINT32_MAX) {
            error = "the data end lies beyond 4 GiB and does not fit the index offset field";
            return false;
        }
        indexOffset = uint32_t(dataEnd);
        break;
    case IndexOffsetMode::Large:
        if (fileSize >= UINT32_MAX) {
            error = "the file is too large for an index offset beyond its end";
            return false;
        }
        indexOffset = UINT32_MAX;
        break;
    default: break;
    }
    // The INFO block is always built but passed to finish only with --info.
    const std::array<uint8_t, 24> info = lumo::encodeInfoBlock(infoTotals());
    if (!m_writer.finish(indexArea(), indexOffset, m_o.writeInfo ? &info : nullptr)) {
        error = "cannot write " + m_o.output;
        return false;
    }
    for (auto& d : m_dumps) {
        d.second->close();
        if (!*d.second) {
            error = "cannot write " + m_o.dumpDir + "/" + d.first;
            return false;
        }
    }
    return writeAccounting(dataEnd, fileSize, error);
}

} // namespace

bool makeFixture(const FixtureOptions& options, std::string& error)
{
    Maker maker(options);
    if (maker.run(error))
        return true;
    if (maker.createdOutput())
        std::remove(options.output.c_str()); // no half-made recording left behind
    return false;
}

} // namespace lumofixture
