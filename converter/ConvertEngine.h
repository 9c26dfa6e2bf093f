#pragma once
// CConvertEngine runs conversions: the path and space checks, then per
// recording the parse pass, the transcoding of every shown video stream to
// H.264 and one movie per layout. All results are the converter's result codes.
#include "ConsoleOutput.h"
#include "ConvertTypes.h"
#include "G722Decoder.h"
#include "LayoutFile.h"
#include "RecordingFile.h"
#include "StampScreen.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
class CProgressNotifyThread;

namespace lumo {

class RunFolder;
class CTranscodingSendThread;
class CTranscodingRecvThread;
struct Mp4Input;
struct MovieSources;
struct ParseRepacking;
class AudioParseWorker;

// Result codes of the checks and of StartConversion (also the exit code).
enum ResultCode : int {
    kResultOk = 0,
    kResultInput = 1,
    kResultOutputFolder = 2,
    kResultLayoutFile = 3,
    kResultUserFolder = 4,
    kResultUserSpace = 5,
    kResultOutputSpace = 6,
    kResultTranscode = 7,
    kResultParse = 8,
    kResultBuild = 9,
    kResultCodec = 10,
};

// Which set of temporary files a stream write goes to.
enum class StreamTarget { Parse, Transcoding };

class CConvertEngine {
public:
    // 1 MiB per stream: large enough for few, large writes, small enough that
    // filling it costs few page faults and the memory stays put over any length.
    static constexpr uint64_t kStreamBufferSize = 1048576;

    CConvertEngine(const QString& exePath, const QString& userFolder, bool notifyProgress);
    ~CConvertEngine();
    CConvertEngine(const CConvertEngine&) = delete;
    CConvertEngine& operator=(const CConvertEngine&) = delete;

    int CheckPath(const QString& input, const QString& output);
    int CheckSpace(const QString& input, const QString& output, const QList<int>& layouts,
                   MovieFormat format = MovieFormat::Mov);
    int StartConversion(const QString& input, const QString& output, const QList<int>& layouts,
                        MovieFormat format = MovieFormat::Mov);
    void StopConversion();

    // Stream data through the per-stream buffers: index 0 local, 1 remote, 2 content, 3 audio.
    bool WriteStreamData(int index, const uint8_t* bytes, uint64_t length, StreamTarget target);
    bool FlushStreamData(StreamTarget target);
    // Only stream index's buffer: transcoding lanes side by side flush their own streams.
    bool FlushStreamData(StreamTarget target, int index);

    // Progress values and time-left estimates for the player; nothing without -s.
    void NotifyProgress(int value);
    void NotifyTimeLeft(int ms);
    // The transcoding's place on the progress scale: its share r (0 to 1) of
    // the transcoding as a value from 101, and the time left from its speed
    // (ms per unit of work) and the units left. Both count the composition
    // of MP4 pictures that follows it, when there is one.
    int TranscodingProgressValue(double r) const;
    int TranscodingTimeLeft(double msPerUnit, double unitsLeft) const;

    bool stopRequested() const;

    // Progress on standard output when there is no progress port.
    ConsoleProgress& console() { return m_console; }
    // Whether the parse pass takes streams that are H.264 throughout (as
    // CheckSpace found them) straight to their transcoding files, so that the
    // transcoding stage skips them (on unless turned off). Off, every shown
    // stream goes through its parse file and the transcoding threads.
    void setRepackH264InParse(bool on) { m_bRepackH264InParse = on; }
    // The size of each stream buffer from the next PrepareConversion on
    // (kStreamBufferSize unless changed; small buffers serve the fuzz target).
    void setStreamBufferSize(uint64_t size) { m_nStreamBufferSize = size; }

    // Used by the transcoding threads (under m_dataMutex where they share it).
    std::array<StreamRecord, 3> m_videoTracks;
    QMutex m_dataMutex;
    QFile& parseFile(int stream) { return m_files[size_t(stream)]; }
    QFile& transcodingFile(int stream) { return m_files[size_t(4 + stream)]; }
    bool notifyProgressOn() const { return m_bNotifyProgress; }
    uint32_t firstTimeStamp() const { return m_nFirstTimeStamp; }

    // Facts learnt by CheckSpace and the parse pass, for callers and tests.
    uint32_t streamMask() const { return m_nStreamMask; }
    uint32_t usedStreamMask() const { return m_nUsedStreamMask; }
    uint32_t audioRecordCount() const { return m_nAudioRecords; }
    uint32_t audioFrames() const { return m_nAudioFrames; }
    // The call's start (seconds since 1970, from the first header) and the
    // span of its good time stamps (ms), learnt by CheckSpace.
    uint32_t callStartTime() const { return m_nCallStartTime; }
    uint32_t spanMs() const { return m_stamps.SpanMs(); }
    const QString& outBase() const { return m_strOutBase; }
    // The space the last CheckSpace found the conversion needs: bytes on the
    // file system of the movies' folder, and in the user folder.
    struct SpaceNeed {
        QString outputFolder;
        uint64_t outputBytes = 0;
        uint64_t userBytes = 0;
    };
    const SpaceNeed& spaceNeeded() const { return m_spaceNeed; }
    // This run's own folder for its temporary files; empty while there is none.
    QString runFolder() const;

    // A cancel that holds for the rest of the run (a signal): the running
    // conversion stops, and every later one stops at its start.
    void CancelRun();
    // Progress values sent (or, without -s, that would have been sent) during
    // the last conversion, in order; kept so the sequence can be inspected.
    const std::vector<int>& progressHistory() const { return m_progressHistory; }

    // The stages of StartConversion, callable one by one.
    bool OpenRecording(const QString& path);
    // False when this run's temporary folder cannot be created.
    bool PrepareConversion();
    void ReleaseConversion();
    int ParseFile();
    int RunTranscoding();
    int CreateMovFile(int layoutId);
    // Every layout's MP4 movie in one pass; 0 or -1 like CreateMovFile.
    int CreateMp4Files(const QList<int>& layoutIds);

private:
    bool ensureRunFolder();
    QString tempPath(int file) const;
    int BuildMovies(const QList<int>& layouts, MovieFormat format);
    MovieSources Sources();
    Mp4Input MakeMp4Input();
    void PlanMp4Progress(const QList<int>& layouts);
    void ComposedProgress(double share);
    QFile* targetFile(int index, StreamTarget target);
    bool writeAll(QFile& file, const uint8_t* bytes, uint64_t length);

    // Parse pass helpers.
    void ParseVideo(StreamRecord& track, uint64_t elementPos, uint32_t timeStamp, uint64_t payloadPos, uint32_t size);
    void ParseAudio(uint64_t elementPos, uint32_t timeStamp, uint64_t payloadPos, uint32_t size);
    // Decodes and places one sound record; on the sound worker during a pass.
    void DecodeAudio(uint64_t elementPos, uint32_t timeStamp, const uint8_t* payload, uint32_t size);
    void WriteSilence(uint64_t samples);
    void FinishAudio();
    bool ProbePictureSize(StreamRecord& track, const uint8_t* payload, uint32_t size);
    // A stamp before the recording's start, beyond its span or found damaged by CheckSpace.
    bool stampIsWrong(uint64_t elementPos, uint32_t timeStamp) const;
    bool anythingToConvert() const;
    // The parse pass's share of the transcoding (ParseRepack.cpp).
    void BeginRepacking();
    bool RepackPicture(StreamRecord& track, const SampleEntry& entry, const uint8_t* payload, uint32_t size);
    void FinishRepacking();
    uint32_t parsedPictures(const StreamRecord& track) const;
    bool NeedsTranscodingThreads() const;
    bool RepackingFailed();

    // Audio state (group 3).
    uint32_t m_nAudioFrames = 0;
    uint32_t m_nAudioBytesPerFrame = 640;
    uint32_t m_nAudioSampleRate = 16000;
    uint64_t m_nAudioDataOffset = 0;
    bool m_bStereo = false;
    bool m_bAudioFirstPacket = true;
    g722::Decoder m_audioDecoder;
    uint64_t m_nAudioSamples = 0; // samples written to "/audio"

    // Stream time offsets for the sample tables, and the audio time shift.
    std::array<uint32_t, 3> m_nTimeOffset{0, 300, 300};
    int32_t m_nAudioTimeShift = 0;

    uint32_t m_nStreamMask = 0;
    uint32_t m_nUsedStreamMask = 0;
    uint32_t m_nFirstTimeStamp = 0;
    uint32_t m_nAudioRecords = 0;
    uint32_t m_nCallStartTime = 0; // seconds since 1970, from the first header; 0 unknown
    StampScreen m_stamps;
    SpaceNeed m_spaceNeed;

    // How the transcoding and the composition of MP4 pictures share the
    // progress values 101 to 195: the transcoding's share, and the
    // composition's work in transcoding units.
    double m_dTranscodingShare = 1.0;
    double m_dCompositionWork = 0.0;
    QElapsedTimer m_compositionClock;
    qint64 m_nLastTimeLeftAt = 0;

    QString m_strExePath;
    QString m_strUserFolder;
    bool m_bNotifyProgress = false;
    bool m_bStop = false;
    bool m_bRunCancelled = false; // guarded by m_stopMutex
    mutable QMutex m_stopMutex;
    std::unique_ptr<RunFolder> m_runFolder;

    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    using StreamBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;
    uint64_t m_nStreamBufferSize = kStreamBufferSize;
    std::vector<StreamBuffer> m_buffers; // local, remote, content, audio
    std::vector<uint64_t> m_fills;

    QString m_strOutBase;
    RecordingFile m_inFile;
    std::array<QFile, 7> m_files; // 3 parse, audio, 3 transcoding

    ::CProgressNotifyThread* m_pNotifier = nullptr;
    CTranscodingSendThread* m_pSendThread = nullptr;
    CTranscodingRecvThread* m_pRecvThread = nullptr;

    // Streams whose every picture CheckSpace found coded as H.264.
    std::array<bool, 3> m_bOnlyH264{false, false, false};
    bool m_bRepackH264InParse = true;
    std::unique_ptr<ParseRepacking> m_pRepacking; // during a parse pass that repackages
    bool m_bRepackWriteFailed = false; // a transcoding file of the parse pass could not be written

    std::array<AVCodecContext*, 3> m_probeContexts{};
    std::array<bool, 3> m_bProbeFirstKey{true, true, true};

    // Parse pass scratch: one payload and its decoded samples at a time.
    std::vector<uint8_t> m_payload;
    std::vector<int16_t> m_pcm;
    bool m_bWriteFailed = false;
    std::atomic<bool> m_bAudioWriteFailed{false}; // set by the sound worker
    std::unique_ptr<AudioParseWorker> m_pAudioWorker; // during a parse pass

    std::vector<int> m_progressHistory;
    ConsoleProgress m_console;
};

} // namespace lumo
