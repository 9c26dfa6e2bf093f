/*
 * Composes every requested layout into its MP4 movie in one pass over a shared grid of output
 * pictures. Prepare composes each layout, collects the distinct rectangle sizes each stream needs,
 * picks one frame rate, opens the shared AAC encoder, and creates a staged CMp4File and a canvas
 * per movie. StartStreams runs one picture thread per stream that some layout shows. Compose then
 * walks output pictures up to the longest movie's count: it advances each stream, encodes sound up
 * to the end of the picture, and redraws only movies whose streams changed. Run stops and joins
 * the threads before Finish completes and commits the movies in order.
 */
#include "Mp4Builder.h"

#include "AacSound.h"
#include "ComposedLayout.h"
#include "LayoutCanvas.h"
#include "LayoutFile.h"
#include "MovieTracks.h"
#include "Mp4File.h"
#include "PictureTimes.h"
#include "StagedOutputFile.h"
#include "StreamPictureThread.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
}

namespace lumo {
namespace {

// The sound's bit in usedStreamMask.
constexpr uint32_t kAudioBit = 8;
// Pixel count of a CIF picture; work estimates scale a picture's cost by its pixels over this.
constexpr double kCifPixels = 352.0 * 288.0;
// Measured on this machine's kind: composing and encoding one CIF-sized output
// picture costs about as much as re-encoding one CIF picture in the
// transcoding (30 units); decoding and scaling one CIF picture about 3.
constexpr double kEncodeWorkPerCif = 30.0;
constexpr double kDecodeWorkPerCif = 3.0;

// Gathers the input's sound fields into the parameters whose SampleCount and DurationMs the sound
// checks use.
AudioTrackParams soundOf(const Mp4Input& in)
{
    AudioTrackParams a;
    a.frames = in.audioFrames;
    a.bytesPerFrame = in.audioBytesPerFrame;
    a.sampleRate = in.audioSampleRate;
    a.stereo = in.audioStereo;
    return a;
}

// Sound counts only when the mask marks it used and it has at least one sample.
bool hasSound(const Mp4Input& in) { return (in.usedStreamMask & kAudioBit) && soundOf(in).SampleCount() > 0; }

// The movie lasts as long as its longest shown stream or the sound, as the
// QuickTime movie of the layout does.
uint32_t movieDurationMs(const Mp4Input& in, const std::array<bool, 3>& shown)
{
    uint32_t duration = 0;
    for (size_t s = 0; s < 3; ++s)
        if (shown[s])
            duration = std::max(duration, VideoTrackEndMs((*in.tracks)[s], in.firstTimeStamp));
    // The sound ends its shift after the movie start plus its own length: a shift of 500 ms and
    // 60000 ms of sound give 60500 ms.
    if (hasSound(in))
        duration = uint32_t(std::max<int64_t>(duration, int64_t(in.audioTimeShift) + soundOf(in).DurationMs()));
    return duration;
}

// Everything one output movie needs. frames is at least 1, so even a movie of zero length gets a
// picture.
struct LayoutMovie {
    ComposedLayout layout;
    int64_t frames = 1;                   // output pictures
    std::array<size_t, 3> sizeIndex{};    // which of the stream's scaled sizes this layout uses
    std::unique_ptr<StagedOutputFile> staged;
    std::unique_ptr<CMp4File> file;       // closed before the staged file goes
    std::unique_ptr<CLayoutCanvas> canvas;
};

// Holds references to the input and the ids, so it must not outlive them; CreateMp4Files keeps it
// on the stack for one Run.
class Mp4Writer {
public:
    Mp4Writer(const Mp4Input& input, const std::vector<int>& ids) : m_in(input), m_ids(ids) {}
    int Run();

private:
    void Log(const QString& text) const
    {
        if (m_in.log)
            m_in.log(text);
    }
    bool Stopped() const { return m_in.stopRequested && m_in.stopRequested(); }
    bool Prepare();
    bool StartStreams();
    bool Compose();
    bool Advance(size_t s, int64_t frame, bool& changed);
    bool WriteSound(AVPacket* packet);
    int Finish();

    const Mp4Input& m_in;
    const std::vector<int>& m_ids;
    std::vector<LayoutMovie> m_movies;
    int m_nFrameRate = kMinFrameRate;
    int64_t m_nFrames = 1; // of the longest movie
    // Per stream: the start times of its pictures, and the distinct scaled sizes its layouts ask
    // for. A stream with no sizes gets no thread.
    std::array<std::vector<int64_t>, 3> m_starts;
    std::array<std::vector<PictureSizeRequest>, 3> m_sizes;
    std::array<std::unique_ptr<CStreamPictureThread>, 3> m_threads;
    std::array<std::unique_ptr<StreamPicture>, 3> m_current; // on screen
    std::array<std::unique_ptr<StreamPicture>, 3> m_next;    // waiting for its output picture
    std::unique_ptr<CAacSound> m_sound;
};

bool Mp4Writer::Prepare()
{
    const LayoutFile layouts(LayoutFile::pathIn(m_in.strExePath));
    const std::array<StreamRecord, 3>& tracks = *m_in.tracks;
    std::array<bool, 3> used{};
    for (int id : m_ids) {
        Log(QStringLiteral("nLayoutId = %1").arg(id));
        LayoutMovie m;
        // ShownStreams picks the streams that have a track in this layout's QuickTime movie;
        // ComposeLayout then drops the ones too small to draw.
        m.layout = ComposeLayout(layouts, id, tracks, ShownStreams(tracks, layouts.types(id)));
        if (m.layout.types == 0)
            return false; // the layout shows nothing: no movie, as for QuickTime
        for (size_t s = 0; s < 3; ++s) {
            if (!m.layout.shown[s])
                continue;
            used[s] = true;
            const PictureSizeRequest size{m.layout.rects[s].Width(), m.layout.rects[s].Height()};
            auto& sizes = m_sizes[s];
            auto at = std::find_if(sizes.begin(), sizes.end(),
                                   [&](const PictureSizeRequest& r) { return r.width == size.width && r.height == size.height; });
            // Computed before the push, so a new size gets index sizes.size(). Two layouts showing
            // a stream at 640 x 480 both get index 0, and a third at 320 x 240 adds index 1.
            m.sizeIndex[s] = size_t(at - sizes.begin());
            if (at == sizes.end())
                sizes.push_back(size);
        }
        m_movies.push_back(std::move(m));
    }
    std::vector<std::vector<int64_t>> usedStarts;
    for (size_t s = 0; s < 3; ++s) {
        if (!used[s])
            continue;
        m_starts[s] = PictureStartTimes(tracks[s], m_in.firstTimeStamp);
        usedStarts.push_back(m_starts[s]);
    }
    // One frame rate for every movie, so an output picture number means the same time in each file
    // and one stream of sound packets fits them all.
    m_nFrameRate = ChooseFrameRate(usedStarts);

    if (hasSound(m_in)) {
        SoundSource source;
        source.pcmPath = m_in.audioPath;
        source.sampleCount = soundOf(m_in).SampleCount(); // sample frames: one sample per channel each
        source.sampleRate = int(m_in.audioSampleRate);
        source.channels = m_in.audioStereo ? 2 : 1;
        source.startMs = m_in.audioTimeShift;
        m_sound = std::make_unique<CAacSound>();
        if (!m_sound->Open(source)) {
            Log(QStringLiteral("AAC encoder could not be set up"));
            return false;
        }
    }

    for (LayoutMovie& m : m_movies) {
        const uint32_t duration = movieDurationMs(m_in, m.layout.shown);
        // FrameAtOrAfter turns the duration into a count of pictures on the chosen grid.
        m.frames = std::max<int64_t>(1, FrameAtOrAfter(duration, m_nFrameRate));
        m_nFrames = std::max(m_nFrames, m.frames);
        const QString path = LayoutFile::movieName(m_in.strOutBase, m.layout.description, MovieFormat::Mp4);
        std::printf("%s \n", path.toLocal8Bit().constData());
        std::fflush(stdout);
        Log(QStringLiteral("%1: %2 x %3, %4 pictures per second, %5 ms")
                .arg(path).arg(m.layout.width).arg(m.layout.height).arg(m_nFrameRate).arg(duration));
        // The movie is written under the staged file's temporary path and takes its final name
        // only at commit in Finish.
        m.staged = std::make_unique<StagedOutputFile>(path);
        m.canvas = std::make_unique<CLayoutCanvas>(m.layout);
        m.file = std::make_unique<CMp4File>();
        Mp4VideoSettings video;
        video.width = m.layout.width;
        video.height = m.layout.height;
        video.frameRate = m_nFrameRate;
        video.creationTime = m_in.callStartTime;
        if (!m.staged->isValid() || !m.canvas->IsValid()
            || !m.file->Open(m.staged->temporaryPath(), video, m_sound ? m_sound->Encoder() : nullptr)) {
            Log(QStringLiteral("Cannot create a movie beside ") + path);
            return false;
        }
    }
    return true;
}

bool Mp4Writer::StartStreams()
{
    for (size_t s = 0; s < 3; ++s) {
        if (m_sizes[s].empty())
            continue;
        // The thread gets the stream's record, its transcoding file, the pictures the output grid
        // shows, and every size its layouts request.
        m_threads[s] = std::make_unique<CStreamPictureThread>((*m_in.tracks)[s], m_in.transcodingPaths[s],
                                                              ShownPictures(m_starts[s], m_nFrameRate), m_sizes[s]);
        m_threads[s]->start();
    }
    // Primes m_next with each stream's first picture. A Take that yields nothing without a failure
    // leaves m_next empty, and that stream then never changes.
    for (size_t s = 0; s < 3; ++s)
        if (m_threads[s] && !m_threads[s]->Take(m_next[s]) && m_threads[s]->Failed())
            return false;
    return true;
}

// Moves stream s on to the picture that output picture `frame` shows.
bool Mp4Writer::Advance(size_t s, int64_t frame, bool& changed)
{
    // Takes every picture due at or before this output picture. When two pictures fall on one
    // output picture, the later decodable one stays on screen.
    while (m_next[s] && m_next[s]->frame <= frame) {
        if (!m_next[s]->scaled.empty()) { // an undecodable picture leaves the one before
            m_current[s] = std::move(m_next[s]);
            changed = true;
        }
        m_next[s].reset();
        // A Take that returns false without Failed is treated as the end of the stream: m_next
        // stays empty and the loop ends.
        if (!m_threads[s]->Take(m_next[s]) && m_threads[s]->Failed())
            return false;
    }
    return true;
}

bool Mp4Writer::WriteSound(AVPacket* packet)
{
    // The same packet goes to each movie in turn; each CMp4File::WriteSound takes its own
    // reference, so the packet stays usable for the next movie.
    for (LayoutMovie& m : m_movies)
        if (!m.file->WriteSound(packet))
            return false;
    return true;
}

bool Mp4Writer::Compose()
{
    const auto soundSink = [this](AVPacket* p) { return WriteSound(p); };
    // Picture i covers i*1000/rate to (i+1)*1000/rate ms. At 15 pictures per second, picture 2
    // ends at 200 ms, so sound up to 200 ms is written before picture 2.
    for (int64_t i = 0; i < m_nFrames; ++i) {
        if (Stopped())
            return false;
        // changed[s] tells whether stream s moved to a new picture at this output picture.
        std::array<bool, 3> changed{};
        for (size_t s = 0; s < 3; ++s)
            if (m_threads[s] && !Advance(s, i, changed[s]))
                return false;
        // Sound first up to the end of this picture, so that the file
        // interleaves the two closely.
        if (m_sound && !m_sound->EncodeUntil((i + 1) * 1000 / m_nFrameRate, soundSink))
            return false;
        for (LayoutMovie& m : m_movies) {
            // A shorter movie takes no pictures after its own count, while the loop runs on for
            // the longest.
            if (i >= m.frames)
                continue;
            bool redraw = i == 0 || i == m.frames - 1; // the last one ends the movie on time
            std::array<const AVFrame*, 3> pictures{};
            for (size_t s = 0; s < 3; ++s) {
                if (!m.layout.shown[s])
                    continue;
                // Only a change in one of this layout's own streams redraws it.
                redraw = redraw || changed[s];
                if (m_current[s])
                    pictures[s] = m_current[s]->scaled[m.sizeIndex[s]].get();
            }
            // An unchanged picture is not repeated: the one before stays on
            // screen until the next change.
            if (!redraw)
                continue;
            // A shown stream with no decodable picture yet leaves pictures[s] null, and Draw
            // paints its rectangle black.
            AVFrame* frame = m.canvas->Draw(pictures);
            // The picture number i becomes its timestamp, so a skipped number leaves the earlier
            // picture showing until the next one.
            if (!frame || !m.file->WritePicture(frame, i))
                return false;
        }
        // Progress after each output picture, as a share of the longest movie's count.
        if (m_in.composed)
            m_in.composed(double(i + 1) / double(m_nFrames));
    }
    // After the last picture, the rest of the sound is encoded and the encoder is drained into
    // every movie.
    return !m_sound || m_sound->Finish(soundSink);
}

int Mp4Writer::Finish()
{
    const int n = int(m_movies.size());
    for (int i = 0; i < n; ++i) {
        LayoutMovie& m = m_movies[size_t(i)];
        // A stop or failure ends the loop at this movie. Movies already committed keep their final
        // names; this movie and the later ones are not committed.
        if (Stopped() || !m.file->Finish() || !m.staged->commit()) {
            Log(QStringLiteral("Failed to complete ") + m.staged->finalPath());
            return -1;
        }
        if (m_in.written)
            m_in.written(i, n);
    }
    return 0;
}

int Mp4Writer::Run()
{
    // A missing tracks pointer or a failed setup returns before any thread starts.
    if (!m_in.tracks || !Prepare() || !StartStreams())
        return -1;
    const bool composed = Compose();
    // Every thread is asked to stop first and then waited on, whether or not composing succeeded,
    // before the movies are finished or destroyed.
    for (auto& t : m_threads)
        if (t)
            t->Stop();
    for (auto& t : m_threads)
        if (t)
            t->wait();
    if (!composed) {
        Log(QStringLiteral("Composing the MP4 pictures failed or was stopped"));
        return -1;
    }
    return Finish();
}

} // namespace

int CreateMp4Files(const Mp4Input& input, const std::vector<int>& layoutIds)
{
    Mp4Writer writer(input, layoutIds);
    return writer.Run();
}

// Estimates without decoding. Each used stream costs its sample count times its pixels over CIF
// times 3, and each movie costs its picture count times its frame pixels over CIF times 30. A 640
// x 480 frame is about 3.03 CIF, so 1000 pictures cost about 90900.
double Mp4CompositionWork(const Mp4Input& in, const std::vector<int>& layoutIds)
{
    if (!in.tracks)
        return 0;
    const std::array<StreamRecord, 3>& tracks = *in.tracks;
    const LayoutFile layouts(LayoutFile::pathIn(in.strExePath));
    std::array<bool, 3> used{};
    std::vector<std::vector<int64_t>> starts;
    std::vector<std::pair<double, uint32_t>> movies; // frame pixels, duration
    for (int id : layoutIds) {
        const uint32_t types = layouts.types(id);
        std::array<bool, 3> tracked{};
        for (size_t s = 0; s < 3; ++s) {
            // Before the transcoding the records have no decoder configurations yet.
            tracked[s] = tracks[s].present && (types & (1u << s)) && !tracks[s].samples.empty();
            used[s] = used[s] || tracked[s];
        }
        const ComposedLayout c = ComposeLayout(layouts, id, tracks, tracked);
        movies.push_back({double(c.width) * double(c.height), movieDurationMs(in, tracked)});
    }
    double work = 0;
    for (size_t s = 0; s < 3; ++s) {
        if (!used[s])
            continue;
        // Pictures smaller than QCIF (176 x 144) are costed as QCIF.
        const double pixels = double(std::max(tracks[s].width, 176u)) * double(std::max(tracks[s].height, 144u));
        work += double(tracks[s].samples.size()) * pixels / kCifPixels * kDecodeWorkPerCif;
        starts.push_back(PictureStartTimes(tracks[s], in.firstTimeStamp));
    }
    // The rate is chosen as Prepare chooses it, from the start times of the used streams.
    const int rate = ChooseFrameRate(starts);
    for (const auto& [pixels, duration] : movies)
        work += double(FrameAtOrAfter(duration, rate)) * pixels / kCifPixels * kEncodeWorkPerCif;
    return work;
}

} // namespace lumo
