/*
 * Writes one QuickTime movie for a layout through MovieWriter, used once per CreateMovFile call.
 * Run writes the head into a staged temporary file, and PlaceStreams gives each shown stream its
 * placement, layer and data offset. Run then copies the transcoding files and the PCM, builds moov
 * in memory and appends it, rewrites the mdat header and commits. The data offsets are predicted
 * from file sizes before the copies, so the copies must keep the same order: local, remote,
 * content, then sound.
 */
#include "MovieBuilder.h"

#include "HeaderDates.h"
#include "LayoutFile.h"
#include "LayoutPlacement.h"
#include "MovieData.h"
#include "MovieTracks.h"
#include "MvhdAtom.h"
#include "SimpleAtom.h"
#include "StagedOutputFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace lumo {
namespace {

// Log texts of one stream, indexed like the tracks: local, remote, content.
struct StreamNames {
    const char* heading;   // log line before the stream's placement
    const char* offsetLog; // "... dataOffSet = %1"
    const char* sizeLog;   // "... Height %1, ... Width %2"
};

const StreamNames kStreams[3] = {
    {"\nLocal Stream", "Local Stream dataOffSet = %1", "local Height %1, local Width %2"},
    {"\nRemote Stream", "Remote Stream dataOffSet = %1", "remote Height %1, remote Width %2"},
    {"\nContent Stream", "Content Stream dataOffSet = %1", "content Height %1, content Width %2"},
};

constexpr uint32_t kAudioBit = 8;

class MovieWriter {
public:
    MovieWriter(const MovieInput& input, int layoutId) : m_in(input), m_nLayoutId(layoutId) {}
    int Run();

private:
    void Log(const QString& text) const
    {
        if (m_in.log)
            m_in.log(text);
    }
    // Empty when there is no log, so the track builders can test it and skip logging; the lambda
    // holds its own copy of the log function.
    AtomLog AtomLogger() const
    {
        if (!m_in.log)
            return {};
        const auto log = m_in.log;
        return [log](const std::string& line) { log(QString::fromStdString(line)); };
    }
    // Closes the file before the staged file is dropped and returns -1, so each failure can end
    // with return Fail().
    int Fail()
    {
        m_movie.close();
        m_staged.reset(); // the temporary file goes; an earlier movie of the name stays
        return -1;
    }
    bool Copy(const QString& path)
    {
        return CopyFileData(path, m_movie, m_in.copyBlockSize, m_in.stopRequested);
    }
    void PlaceStreams(const LayoutFile& layouts, uint32_t types);
    uint64_t Date() const { return m_in.callStartTime ? QuickTimeSeconds(m_in.callStartTime) : 0; }

    // Held by reference, so the input must outlive the writer.
    const MovieInput& m_in;
    int m_nLayoutId;
    std::unique_ptr<StagedOutputFile> m_staged;
    QFile m_movie;
    bool m_bShown[3] = {false, false, false};
    std::array<int32_t, 3> m_layers{-1, -1, -1};
    // Start of the next copied file: 56, right after the head, then plus each copied file's size;
    // at the end it is where the media data ends.
    uint64_t m_nRunningOffset = kMediaDataStart;
    uint32_t m_nMovieDuration = 0;
};

// Must run before the copies, since it hands out data offsets in the order Run copies in. It logs
// the fitted rectangles but stores the arranged ones.
void MovieWriter::PlaceStreams(const LayoutFile& layouts, uint32_t types)
{
    std::array<StreamRecord, 3>& tracks = *m_in.tracks;
    // A stream without pictures or decoder configuration gets no track: an
    // empty or undescribed track would leave the movie unplayable.
    const std::array<bool, 3> shown = ShownStreams(tracks, types);
    std::array<PictureSize, 3> pictures;
    for (size_t s = 0; s < 3; ++s)
        pictures[s] = {tracks[s].width, tracks[s].height};
    const LayoutPlacements placements = PlaceLayoutStreams(layouts, m_nLayoutId, shown, pictures);
    for (int s = 0; s < 3; ++s) {
        StreamRecord& stream = tracks[size_t(s)];
        const StreamNames& names = kStreams[s];
        m_bShown[s] = shown[size_t(s)];
        if (!m_bShown[s])
            continue;
        Log(names.heading);
        stream.dataOffset = m_nRunningOffset;
        Log(QString(names.offsetLog).arg(stream.dataOffset));

        // The movie lasts until the latest end of a shown video track, in ms on the movie's
        // timeline.
        m_nMovieDuration = std::max(m_nMovieDuration, VideoTrackEndMs(stream, m_in.firstTimeStamp));
        // Clamped at 0 so a negative size cannot move the offset back.
        m_nRunningOffset += uint64_t(std::max<qint64>(0, QFileInfo(m_in.transcodingPaths[size_t(s)]).size()));

        const PlacementRect& r = placements.fitted[size_t(s)];
        Log(QString("left %1, right %2\n").arg(r.left).arg(r.right) + QString("top  %1, bottom %2\n").arg(r.top).arg(r.bottom)
            + QString(names.sizeLog).arg(r.Height()).arg(r.Width()) + "\n");
    }
    // Every stream, shown or not, takes its arranged rectangle; hidden ones get an empty one.
    for (size_t s = 0; s < 3; ++s) {
        const PlacementRect& r = placements.arranged[s];
        tracks[s].left = r.left;
        tracks[s].top = r.top;
        tracks[s].right = r.right;
        tracks[s].bottom = r.bottom;
    }
    m_layers = TrackLayers(placements.arranged);
}

int MovieWriter::Run()
{
    Log(QString("nLayoutId = %1").arg(m_nLayoutId));
    if (!m_in.tracks)
        return -1;
    const LayoutFile layouts(LayoutFile::pathIn(m_in.strExePath));
    const QString path = MoviePath(m_in.strOutBase, layouts.description(m_nLayoutId));
    std::printf("%s \n", path.toLocal8Bit().constData());
    std::fflush(stdout);

    // Bit s selects stream s (1 local, 2 remote, 4 content), as ShownStreams reads it.
    const uint32_t types = layouts.types(m_nLayoutId);
    if (types == 0)
        return -1; // the layout shows nothing: no movie, and an earlier one of the name stays

    // Written under a temporary name and renamed into place once complete.
    m_staged = std::make_unique<StagedOutputFile>(path);
    if (!m_staged->isValid())
        return -1;
    m_movie.setFileName(m_staged->temporaryPath());
    if (!m_movie.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return Fail();

    // The head ends in a placeholder mdat header, and the media data starts right after it, at
    // kMediaDataStart.
    const std::array<uint8_t, 56> head = MovieHead();
    if (!WriteAll(m_movie, head.data(), head.size(), m_in.copyBlockSize))
        return Fail();

    auto moov = std::make_unique<CSimpleAtom>("moov");
    // mvhd is moov's first child and is filled in only after all tracks exist; moov owns it and
    // the pointer only reaches it.
    CMvhdAtom* mvhd = moov->Add(std::make_unique<CMvhdAtom>());

    PlaceStreams(layouts, types);

    AudioTrackParams audio;
    audio.frames = m_in.audioFrames;
    audio.bytesPerFrame = m_in.audioBytesPerFrame;
    audio.sampleRate = m_in.audioSampleRate;
    audio.stereo = m_in.audioStereo;
    // No audio frame means no sound track: a track without samples is not a
    // valid movie track, and the (empty) PCM file adds nothing to the data.
    const bool sound = (m_in.usedStreamMask & kAudioBit) && audio.SampleCount() > 0;
    if (sound) // known before the video tracks, whose last pictures last until the movie ends
        m_nMovieDuration = uint32_t(std::max<int64_t>(m_nMovieDuration, int64_t(m_in.audioTimeShift) + audio.DurationMs()));

    std::array<StreamRecord, 3>& tracks = *m_in.tracks;
    const AtomLog atomLog = AtomLogger();
    static const char* const kMoveLogs[3] = {"\n Move Local Stream Data to .mov file",
                                             "Move Remote Stream Data to .mov file",
                                             "\n Move Content Stream Data to .mov file"};
    // The data goes in the order local, remote, content; the tracks are
    // listed back to front, so that an inset comes after the picture it sits in.
    for (int s = 0; s < 3; ++s) {
        if (!m_bShown[s])
            continue;
        Log(kMoveLogs[s]);
        const bool copied = Copy(m_in.transcodingPaths[size_t(s)]);
        // Only the remote copy logs its outcome.
        if (s == kStreamRemote)
            Log(copied ? "success Move Remote Stream Data to .mov file" : "Failed Move Remote Stream Data to .mov file");
        if (!copied)
            return Fail();
    }
    // Track ids count from 1 in drawing order; the sound track takes the next one.
    uint32_t trackId = 1;
    uint32_t longestVideo = 0;
    for (int s : DrawingOrder(m_layers)) {
        if (!m_bShown[s])
            continue;
        VideoTrackParams params;
        params.firstTimeStamp = m_in.firstTimeStamp;
        // Already includes the sound, so each video's last picture can stretch to the movie's end.
        params.movieDurationMs = m_nMovieDuration;
        params.layer = m_layers[size_t(s)];
        params.date = Date();
        uint32_t trackDuration = 0;
        moov->AddChild(BuildVideoTrack(tracks[size_t(s)], trackId, params, atomLog, &trackDuration));
        longestVideo = std::max(longestVideo, trackDuration);
        ++trackId;
    }

    // The PCM offset is reported whenever audio is marked as used, even with no frame and so no
    // sound track.
    if (m_in.usedStreamMask & kAudioBit) {
        audio.dataOffset = m_nRunningOffset;
        if (m_in.audioDataOffset)
            *m_in.audioDataOffset = audio.dataOffset;
    }
    // The sound track's chunk offsets come from audio.dataOffset, the write position after the
    // video copies, so the PCM copy right after puts the data where the table says.
    if (sound) {
        audio.date = Date();
        moov->AddChild(BuildAudioTrack(audio, trackId, atomLog));
        if (!Copy(m_in.audioPath))
            return Fail();
        ++trackId;
        m_nRunningOffset += uint64_t(std::max<qint64>(0, QFileInfo(m_in.audioPath).size()));
    }

    mvhd->m_nTimeScale = 1000;
    // The longer of the planned duration and the latest video track end.
    mvhd->m_nDuration = std::max(m_nMovieDuration, longestVideo);
    // One past the last id given out.
    mvhd->m_nNextTrackId = trackId;
    mvhd->m_dates.SetBoth(Date());

    // The data offsets above were taken from the file sizes; the copy must agree.
    if (uint64_t(m_movie.pos()) != m_nRunningOffset)
        return Fail();

    // The whole moov is serialised in memory and appended after the media data; a non-zero result
    // from Write counts as failure.
    const uint64_t moovSize = moov->GetTotalSize();
    std::vector<uint8_t> moovBytes(moovSize);
    if (moov->Write(moovBytes.data(), moovSize) != 0
        || !WriteAll(m_movie, moovBytes.data(), moovSize, m_in.copyBlockSize))
        return Fail();

    // With the media end known, the header at offset 32 is rewritten: a 32-bit mdat after a wide
    // atom, or a 64-bit mdat over the wide atom's space.
    const std::array<uint8_t, 16> mdat = MdatHeader(m_nRunningOffset);
    if (!m_movie.seek(qint64(kMdatHeaderOffset)) || !WriteAll(m_movie, mdat.data(), mdat.size(), mdat.size())
        || !m_movie.flush())
        return Fail();
    m_movie.close();
    // Closing writes out what remains, so the error is checked after it; only then is the staged
    // file committed under the movie's name.
    if (m_movie.error() != QFileDevice::NoError || !m_staged->commit())
        return Fail();
    return 0;
}

} // namespace

QString MoviePath(const QString& outBase, const QString& description)
{
    return LayoutFile::movieName(outBase, description);
}

// A fresh writer per call, so no state passes from one movie to the next.
int CreateMovFile(const MovieInput& input, int layoutId)
{
    MovieWriter writer(input, layoutId);
    return writer.Run();
}

} // namespace lumo
