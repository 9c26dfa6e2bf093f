/*
 * Runs one recording through parsing, transcoding and movie building, and owns the per-run
 * temporary files, stream buffers and progress reporting that those stages share. StartConversion
 * opens the recording, resets state in PrepareConversion, then calls ParseFile, RunTranscoding and
 * BuildMovies, and always ends with StopConversion and ReleaseConversion. The parse and
 * transcoding stages write through WriteStreamData, which gathers bytes in a buffer per stream
 * before they reach the matching temporary file. Progress values run from 101 at the start of
 * transcoding to 195 once pictures are done, then 200 once movies are built, and 300 at the end.
 * StopConversion can arrive from the notifier's thread, so the stop flag and the thread pointers
 * live under m_stopMutex.
 */
#include "ConvertEngine.h"

#include "AudioParseWorker.h"
#include "ConversionLog.h"
#include "ConverterConfig.h"
#include "LayoutFile.h"
#include "ParseRepacking.h"
#include "Platform.h"
#include "ProgressNotifyThread.h"
#include "RecordingInfo.h"
#include "RunFolder.h"
#include "mov/MovieBuilder.h"
#include "mp4/Mp4Builder.h"
#include "transcode/TranscodingLanes.h"
#include "transcode/TranscodingRecvThread.h"
#include "transcode/TranscodingSendThread.h"
#include "transcode/VideoFrameProcessor.h"

#include <QMutexLocker>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumo {

namespace {
// Temporary files in the user folder, in member order.
const char* const kTempNames[7] = {"/localparse",       "/remoteparse",       "/contentparse",      "/audio",
                                   "/localtranscoding", "/remotetranscoding", "/contenttranscoding"};
// Index of the audio file in kTempNames and m_files. Indices 0 to 2 are parse files and 4 to 6 are
// transcoding files, so one audio file serves both StreamTarget values.
constexpr int kAudioFile = 3;
} // namespace

// The stream buffers come from std::calloc, so they must be released with std::free rather than
// delete[].
void CConvertEngine::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

// The console line is used only when no progress port is in use and standard output is a terminal.
CConvertEngine::CConvertEngine(const QString& exePath, const QString& userFolder, bool notifyProgress)
    : m_strExePath(exePath)
    , m_strUserFolder(userFolder)
    , m_bNotifyProgress(notifyProgress)
    , m_console(!notifyProgress && standardOutputIsTerminal())
{
    // Stream records carry their own index (0 local, 1 remote, 2 content). PrepareConversion and
    // ReleaseConversion keep that index when they reset a record.
    for (int i = 0; i < 3; ++i)
        m_videoTracks[size_t(i)].streamIndex = uint8_t(i);
}

// Stops any running threads and removes the temporary files before the input file and probe
// decoders are released.
CConvertEngine::~CConvertEngine()
{
    StopConversion();
    ReleaseConversion();
    m_inFile.close();
    for (auto*& ctx : m_probeContexts)
        avcodec_free_context(&ctx);
}

// Read under m_stopMutex because StopConversion may set the flag from another thread.
bool CConvertEngine::stopRequested() const
{
    QMutexLocker lock(&m_stopMutex);
    return m_bStop;
}

// The history keeps a value only when it differs from the last one, so 101, 101, 129 is recorded
// as 101, 129. The notifier, when there is one, still receives every call.
void CConvertEngine::NotifyProgress(int value)
{
    if (m_progressHistory.empty() || m_progressHistory.back() != value)
        m_progressHistory.push_back(value);
    if (m_pNotifier)
        m_pNotifier->NotifyProgress(value);
}

void CConvertEngine::NotifyTimeLeft(int ms)
{
    if (m_pNotifier)
        m_pNotifier->NotifyTimeLeft(ms);
}

// The run folder is created once and reused by later conversions until ReleaseConversion resets
// it.
bool CConvertEngine::ensureRunFolder()
{
    if (!m_runFolder)
        m_runFolder = RunFolder::Create(m_strUserFolder);
    return m_runFolder != nullptr;
}

QString CConvertEngine::runFolder() const { return m_runFolder ? m_runFolder->path() : QString(); }

// file indexes kTempNames: 0 to 2 are parse files, 3 is audio, 4 to 6 are transcoding files. The
// result is empty-folder based while there is no run folder.
QString CConvertEngine::tempPath(int file) const { return runFolder() + QLatin1String(kTempNames[file]); }

// The flag is set before stopping, so PrepareConversion copies it into m_bStop and every later
// conversion stops at its start.
void CConvertEngine::CancelRun()
{
    {
        QMutexLocker lock(&m_stopMutex);
        m_bRunCancelled = true;
    }
    StopConversion();
}

// Maps the transcoding's own fraction r onto 101..195, scaled by its share of the work. For
// example, a share of 0.6 and r 0.5 give 94*0.3+101 = 129. With share 1 and r 1 the result is 195.
int CConvertEngine::TranscodingProgressValue(double r) const
{
    return int(94 * m_dTranscodingShare * r + 101);
}

// The composition work is already in transcoding units, so it is simply added to the units still
// to transcode. For example, 2 ms per unit with 100 units left and 50 units of composition gives
// 300 ms.
int CConvertEngine::TranscodingTimeLeft(double msPerUnit, double unitsLeft) const
{
    return int(msPerUnit * (unitsLeft + m_dCompositionWork));
}

// Each stage runs only while the result is still kResultOk, so the first failure's code is the one
// returned. Cleanup and the final value 300 happen on every path after the recording has opened.
int CConvertEngine::StartConversion(const QString& inputPath, const QString& output, const QList<int>& layouts,
                                    MovieFormat format)
{
    convLog(QStringLiteral("Start Conversion------------"));
    std::printf("Start Convert %s\n", inputPath.toLocal8Bit().constData());
    std::fflush(stdout);
    m_progressHistory.clear();

    // With a progress port the path is used as given; otherwise it goes through
    // platform::redecodeLocal8Bit.
    const QString input = m_bNotifyProgress ? inputPath : platform::redecodeLocal8Bit(inputPath);
    if (!OpenRecording(input))
        return kResultInput;

    m_strOutBase = output.isEmpty() ? input : output;
    if (!m_bNotifyProgress)
        m_strOutBase = platform::redecodeLocal8Bit(m_strOutBase);
    // Everything from the last dot is dropped. For example, "D:/rec/test.lumo" becomes
    // "D:/rec/test", and the builders then add their own endings.
    const int dot = m_strOutBase.lastIndexOf('.');
    if (dot >= 0)
        m_strOutBase.truncate(dot);

    int result = kResultOk;
    if (!PrepareConversion())
        result = kResultUserFolder;

    if (result == kResultOk) {
        convLog(QStringLiteral("   1. Parsing file."));
        std::printf("Parsing file:\n");
        std::fflush(stdout);
        const int parsed = ParseFile();
        m_console.finishLine();
        if (parsed != 0) {
            convLog(QStringLiteral("Parsefile failed"));
            result = kResultParse;
        }
    }

    if (result == kResultOk) {
        convLog(QStringLiteral("   2. Transcoding."));
        std::printf("Transcoding file:\n");
        std::fflush(stdout);
        // 101 marks the start of transcoding. PlanMp4Progress must run before RunTranscoding so
        // that TranscodingProgressValue already knows the composition's share.
        NotifyProgress(101);
        if (format == MovieFormat::Mp4)
            PlanMp4Progress(layouts);
        if (RunTranscoding() != 0)
            result = kResultTranscode;
    }

    if (result == kResultOk)
        result = BuildMovies(layouts, format);

    NotifyProgress(300);
    StopConversion();
    ReleaseConversion();
    if (result != kResultOk)
        std::printf("Fail !! Error code: %d !!\n", result);
    else
        std::printf("Success !! \n");
    std::fflush(stdout);
    return result;
}

// Returns kResultBuild on the first movie that fails. Movies already built before that failure
// stay in place.
int CConvertEngine::BuildMovies(const QList<int>& layouts, MovieFormat format)
{
    const bool mp4 = format == MovieFormat::Mp4;
    convLog(mp4 ? QStringLiteral("   3. Create mp4 file.") : QStringLiteral("   3. Create mov file."));
    std::printf(mp4 ? "Create mp4 file, please wait ...\n" : "Create mov file, please wait ...\n");
    std::fflush(stdout);
    QList<int> ids = layouts;
    if (ids.isEmpty()) {
        // Without chosen layouts, the layout file picks one from the stream mask's low three bits
        // (local, remote, content).
        const int id = LayoutFile(LayoutFile::pathIn(m_strExePath)).defaultLayout(m_nStreamMask & 7);
        convLog(QStringLiteral("layoutID %1").arg(id));
        ids << id;
    }
    if (mp4) {
        // 195 comes when every picture is composed; then each movie is completed.
        if (CreateMp4Files(ids) != 0)
            return kResultBuild;
        NotifyProgress(200);
        return kResultOk;
    }
    NotifyProgress(195);
    const int n = ids.size();
    // Values are sent after each movie. With 4 layouts they are 195, 196, 197 and 198 (truncated
    // from 195 + i/4*5), and 200 follows the loop.
    for (int i = 0; i < n; ++i) {
        if (CreateMovFile(ids[i]) != 0)
            return kResultBuild;
        // With the default layout the value after the only movie is 200 alone.
        if (!layouts.isEmpty())
            NotifyProgress(int(195 + double(i) / n * 5));
    }
    NotifyProgress(200);
    return kResultOk;
}

bool CConvertEngine::OpenRecording(const QString& path)
{
    if (!m_inFile.open(QFile::encodeName(path).toStdString()))
        return false;
    // A recording whose start time cannot be read gets 0, which means unknown.
    m_nCallStartTime = readStartTimeSeconds(m_inFile).value_or(0);
    return true;
}

// Resets every per-conversion value, so StartConversion can run several times on one engine.
bool CConvertEngine::PrepareConversion()
{
    {
        // A cancelled run stops every conversion that would start after the cancel.
        QMutexLocker lock(&m_stopMutex);
        m_bStop = m_bRunCancelled;
    }
    // Marks that each stream's first key picture has not been probed yet in this conversion.
    m_bProbeFirstKey = {true, true, true};
    m_bWriteFailed = false;
    m_dTranscodingShare = 1.0;
    m_dCompositionWork = 0.0;

    const bool haveFolder = ensureRunFolder();
    for (int i = 0; i < 7; ++i) {
        QFile& f = m_files[size_t(i)];
        f.close();
        // Without a run folder the names are cleared, so ReleaseConversion skips these files.
        // Otherwise any leftover file is removed and reopened empty.
        f.setFileName(haveFolder ? tempPath(i) : QString());
        if (!haveFolder)
            continue;
        QFile::remove(f.fileName());
        f.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered);
    }

    for (int i = 0; i < 3; ++i) {
        StreamRecord fresh;
        // Whether a stream is present comes from m_nUsedStreamMask (bit i for stream i).
        // Everything else in the record starts fresh.
        fresh.present = (m_nUsedStreamMask & (1u << i)) != 0;
        fresh.streamIndex = uint8_t(i);
        m_videoTracks[size_t(i)] = std::move(fresh);
    }

    m_nAudioFrames = 0;
    m_audioDecoder.resetState();
    m_nAudioSamples = 0;
    m_nAudioDataOffset = 0;
    // Audio defaults until the parse pass learns otherwise: 640 bytes per frame, 16000 Hz, mono.
    m_nAudioBytesPerFrame = 640;
    m_nAudioSampleRate = 16000;
    m_bStereo = false;
    m_bAudioFirstPacket = true;

    m_buffers.clear();
    m_fills.clear();
    for (int i = 0; i < 4; ++i) {
        // calloc: zero-filled without touching pages a stream never uses.
        const bool present = i == 3 || m_videoTracks[size_t(i)].present;
        // Absent streams get a null buffer, and WriteStreamData refuses writes to them. Index 3,
        // the audio stream, always has a buffer.
        m_buffers.emplace_back(present ? static_cast<uint8_t*>(std::calloc(m_nStreamBufferSize, 1)) : nullptr);
        m_fills.push_back(0);
    }

    if (m_bNotifyProgress) {
        // The notifier's cancel callback runs StopConversion on the notifier's own thread.
        m_pNotifier = new CProgressNotifyThread(progressPort(), [this] { StopConversion(); });
        m_pNotifier->start();
    }
    // The notifier is started even when the folder is missing, and ReleaseConversion stops it
    // either way.
    return haveFolder;
}

void CConvertEngine::ReleaseConversion()
{
    // Removes every temporary file that PrepareConversion named; files left unnamed are skipped.
    for (int i = 0; i < 7; ++i) {
        QFile& f = m_files[size_t(i)];
        if (f.fileName().isEmpty())
            continue;
        f.close();
        QFile::remove(f.fileName());
        f.setFileName(QString());
    }
    m_runFolder.reset();
    for (auto& t : m_videoTracks) {
        const uint8_t index = t.streamIndex;
        t = StreamRecord();
        t.streamIndex = index;
    }
    m_buffers.clear();
    m_fills.clear();
    if (m_pNotifier) {
        // The thread is stopped and waited for before it is deleted, so its callback cannot reach
        // a freed engine.
        m_pNotifier->stop();
        m_pNotifier->wait();
        delete m_pNotifier;
        m_pNotifier = nullptr;
    }
}

// Returns null for an index outside 0..3. The audio index resolves to the single audio file
// whatever the target.
QFile* CConvertEngine::targetFile(int index, StreamTarget target)
{
    if (index < 0 || index > 3)
        return nullptr;
    if (index == kStreamAudio)
        return &m_files[kAudioFile];
    return target == StreamTarget::Parse ? &parseFile(index) : &transcodingFile(index);
}

// Loops because QFile::write may write only part of the bytes. A write of zero or less stops the
// loop and returns false, and the rest is not written.
bool CConvertEngine::writeAll(QFile& file, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        const qint64 n = file.write(reinterpret_cast<const char*>(bytes), qint64(length));
        if (n <= 0)
            return false;
        bytes += n;
        length -= uint64_t(n);
    }
    return true;
}

// Buffers small writes and sends them to the file only when the buffer would overflow. For
// example, with a 1 MiB buffer holding 900 KiB, a 200 KiB write flushes the 900 KiB first and then
// starts the buffer again at 200 KiB. Returns false for an index with no buffer.
bool CConvertEngine::WriteStreamData(int index, const uint8_t* bytes, uint64_t length, StreamTarget target)
{
    if (index < 0 || size_t(index) >= m_buffers.size() || !m_buffers[size_t(index)])
        return false;
    QFile* file = targetFile(index, target);
    uint8_t* buffer = m_buffers[size_t(index)].get();
    uint64_t& fill = m_fills[size_t(index)];
    if (fill + length <= m_nStreamBufferSize) {
        std::memcpy(buffer + fill, bytes, length);
        fill += length;
        return true;
    }
    // The pending bytes are always written before the new ones, so data keeps its order in the
    // file, and fill is cleared even if that write fails.
    bool ok = writeAll(*file, buffer, fill);
    fill = 0;
    if (length > m_nStreamBufferSize) {
        // Larger than a whole buffer: straight to the file after what was pending.
        return writeAll(*file, bytes, length) && ok;
    }
    std::memcpy(buffer, bytes, length);
    fill = length;
    return ok;
}

// Empties every non-empty buffer into its target file and then flushes the three stream files and
// the audio file. The result is false if any write failed.
bool CConvertEngine::FlushStreamData(StreamTarget target)
{
    bool ok = true;
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        if (!m_buffers[i] || m_fills[i] == 0)
            continue;
        ok = writeAll(*targetFile(int(i), target), m_buffers[i].get(), m_fills[i]) && ok;
        m_fills[i] = 0;
    }
    for (int i = 0; i < 3; ++i)
        targetFile(i, target)->flush();
    m_files[kAudioFile].flush();
    return ok;
}

// Only writes this stream's pending bytes and does not flush the file. An index with no buffer has
// nothing to write and counts as success.
bool CConvertEngine::FlushStreamData(StreamTarget target, int index)
{
    if (index < 0 || size_t(index) >= m_buffers.size() || !m_buffers[size_t(index)])
        return true;
    uint64_t& fill = m_fills[size_t(index)];
    const bool ok = writeAll(*targetFile(index, target), m_buffers[size_t(index)].get(), fill);
    fill = 0;
    return ok;
}

void CConvertEngine::StopConversion()
{
    {
        // The thread pointers are read under the same lock that RunTranscoding
        // holds while it creates and deletes the threads: a cancel arrives on
        // the notifier's thread at any time.
        QMutexLocker lock(&m_stopMutex);
        m_bStop = true;
        if (m_pSendThread)
            m_pSendThread->stop();
        if (m_pRecvThread)
            m_pRecvThread->stop();
    }
    VideoFrameProcessor* processor = VideoFrameProcessor::instance();
    // Loops until the shared processor reports it has stopped, waiting up to 10 seconds per
    // attempt.
    while (processor->isRunning()) {
        processor->stop();
        processor->wait(10000);
    }
}

// Returns 0 on success and 254 on any failure; StartConversion maps a nonzero result to
// kResultTranscode.
int CConvertEngine::RunTranscoding()
{
    if (RepackingFailed())
        return 254; // a transcoding file written by the parse pass is incomplete
    // Two or more streams to re-encode: each on a lane of its own, side by side.
    if (TranscodingLanes::Wanted(m_videoTracks))
        return TranscodingLanes(*this).Run();
    // Streams that went from the parse pass straight to their transcoding
    // files need no processor: its encoder is opened only for the others.
    if (NeedsTranscodingThreads())
        VideoFrameProcessor::instance()->start();
    // Locals hold the threads so they can be waited on and deleted outside the lock. The members
    // only make them reachable to StopConversion.
    CTranscodingSendThread* sender = nullptr;
    CTranscodingRecvThread* receiver = nullptr;
    {
        QMutexLocker lock(&m_stopMutex);
        m_pSendThread = sender = new CTranscodingSendThread(this);
        m_pRecvThread = receiver = new CTranscodingRecvThread(this);
    }
    sender->start();
    receiver->start();
    sender->wait();
    receiver->wait();
    // Both threads must report done; a thread stopped early counts as a failure.
    const bool ok = sender->isDone() && receiver->isDone();
    {
        // The pointers are cleared under the lock before deleting, so a concurrent StopConversion
        // cannot reach a deleted thread.
        QMutexLocker lock(&m_stopMutex);
        m_pSendThread = nullptr;
        m_pRecvThread = nullptr;
    }
    delete sender;
    delete receiver;
    m_console.finishLine();
    if (!ok) {
        std::printf("error \n");
        std::fflush(stdout);
        return 254;
    }
    return 0;
}

// Gathers what both movie builders read: the stream records by address, the transcoding and audio
// file paths (temporary files 4 to 6 and 3), audio facts, and callbacks for stop checks and
// logging.
MovieSources CConvertEngine::Sources()
{
    MovieSources in;
    in.tracks = &m_videoTracks;
    for (int i = 0; i < 3; ++i)
        in.transcodingPaths[size_t(i)] = tempPath(4 + i);
    in.audioPath = tempPath(kAudioFile);
    in.usedStreamMask = m_nUsedStreamMask;
    in.firstTimeStamp = m_nFirstTimeStamp;
    in.callStartTime = m_nCallStartTime;
    in.audioFrames = m_nAudioFrames;
    in.audioBytesPerFrame = m_nAudioBytesPerFrame;
    in.audioSampleRate = m_nAudioSampleRate;
    in.audioStereo = m_bStereo;
    in.audioTimeShift = m_nAudioTimeShift;
    in.strExePath = m_strExePath;
    in.strOutBase = m_strOutBase;
    in.stopRequested = [this] { return stopRequested(); };
    in.log = [](const QString& text) { convLog(text); };
    return in;
}

int CConvertEngine::CreateMovFile(int layoutId)
{
    MovieInput in;
    static_cast<MovieSources&>(in) = Sources();
    // Passed by address, so the builder works on the engine's own audio offset rather than a copy.
    in.audioDataOffset = &m_nAudioDataOffset;
    // The builder reads the transcoding files by name: everything must be on disk.
    for (QFile& f : m_files)
        f.flush();
    return lumo::CreateMovFile(in, layoutId);
}

Mp4Input CConvertEngine::MakeMp4Input()
{
    Mp4Input in;
    static_cast<MovieSources&>(in) = Sources();
    return in;
}

// Estimates the composition's work before transcoding starts, using the same default layout choice
// as BuildMovies. For example, 30 units of transcoding and 10 of composition give a transcoding
// share of 0.75. When both are zero the share stays 1.
void CConvertEngine::PlanMp4Progress(const QList<int>& layouts)
{
    QList<int> ids = layouts;
    if (ids.isEmpty())
        ids << LayoutFile(LayoutFile::pathIn(m_strExePath)).defaultLayout(m_nStreamMask & 7);
    m_dCompositionWork = Mp4CompositionWork(MakeMp4Input(), std::vector<int>(ids.begin(), ids.end()));
    const double transcoding = TranscodingWork(m_videoTracks);
    m_dTranscodingShare = transcoding + m_dCompositionWork > 0 ? transcoding / (transcoding + m_dCompositionWork) : 1.0;
    convLog(QStringLiteral("Transcoding work %1, composition work %2").arg(transcoding).arg(m_dCompositionWork));
}

void CConvertEngine::ComposedProgress(double share)
{
    const double r = m_dTranscodingShare + (1.0 - m_dTranscodingShare) * share;
    const int value = std::min(195, int(94 * r + 101));
    NotifyProgress(value);
    if (!m_bNotifyProgress) {
        m_console.update(value - 100, share);
        return;
    }
    // A new estimate twice a second is plenty for a clock shown in seconds.
    const qint64 elapsed = m_compositionClock.elapsed();
    // The first estimate comes at once, and later ones come at least 500 ms apart. For example,
    // 3000 ms elapsed at a quarter done gives 3000/0.25*0.75 = 9000 ms left.
    if (share > 0 && (m_nLastTimeLeftAt == 0 || elapsed - m_nLastTimeLeftAt >= 500)) {
        m_nLastTimeLeftAt = elapsed;
        NotifyTimeLeft(int(double(elapsed) / share * (1.0 - share)));
    }
}

int CConvertEngine::CreateMp4Files(const QList<int>& layoutIds)
{
    Mp4Input in = MakeMp4Input();
    in.composed = [this](double share) { ComposedProgress(share); };
    const int n = layoutIds.size();
    // Called as each movie is written. The value is 195 + i/n*5, so 195 to just under 200 for n
    // layouts.
    in.written = [this, n](int i, int) { NotifyProgress(int(195 + double(i) / n * 5)); };
    // The composition reads the transcoding files by name: everything must be on disk.
    for (QFile& f : m_files)
        f.flush();
    // The clock and the throttle are reset just before composing, because ComposedProgress
    // measures elapsed time from this point.
    m_compositionClock.start();
    m_nLastTimeLeftAt = 0;
    m_console.begin(QStringLiteral("Composing"));
    const int result = lumo::CreateMp4Files(in, std::vector<int>(layoutIds.begin(), layoutIds.end()));
    m_console.finishLine();
    return result;
}

} // namespace lumo
