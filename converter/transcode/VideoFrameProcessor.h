#pragma once
// The converter's transcoding engine: one worker thread that takes transcoding
// packets (CodecPacket.h) from an input queue, re-encodes H.263 and H.263+
// pictures as H.264 and passes H.264 packets through unchanged. Every input
// packet yields exactly one output packet, in order; a picture that cannot be
// decoded or encoded comes out with an empty payload.
//
// Feeding side: Push (or PushWait) from the send thread. Draining side:
// TakeOutput (or TakeOutputWait) from the receive thread. Owner: start(),
// stop(), wait().
#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumo {

class H263Decoder;
class H264Encoder;
struct PacketHeader;

class VideoFrameProcessor : public QThread {
public:
    static constexpr int kInputQueueLimit = 0xC00000;  // 12 MiB
    static constexpr int kWorkBufferSize = 0x200000;   // 2 MiB
    static constexpr int kDefaultWidth = 352;
    static constexpr int kDefaultHeight = 288;
    static constexpr int kDefaultFrameRate = 30;
    static constexpr int kDefaultRateValue = 256;      // a fresh encoder runs at 256 000 bit/s

    // The process-wide processor, created on first use.
    static VideoFrameProcessor* instance();
    // A processor of its own, for a stream transcoded beside another one.
    VideoFrameProcessor();
    ~VideoFrameProcessor() override;

    // Threads of the H.264 encoder from the next start() on (2 unless changed).
    void setEncoderThreads(int threads);
    int encoderThreads() const;

    // Appends one or more whole packets. Returns 0 when accepted (an empty
    // array is accepted and ignored), -1 when the queue already holds more
    // than 12 MiB; the caller retries later.
    int Push(const QByteArray& packets);
    // As Push, but waits up to timeoutMs for the queue to drop to 12 MiB.
    // Returns -1 on time-out or when the processor is asked to stop.
    int PushWait(const QByteArray& packets, int timeoutMs);

    // Everything produced so far, or an empty array. Output comes in whole
    // packets, except an H.264 packet too large for the 2 MiB work buffer,
    // which is passed on in pieces as it arrives.
    QByteArray TakeOutput();
    // As TakeOutput, but waits up to timeoutMs for output to appear; returns
    // early (possibly empty) when the processor is asked to stop.
    QByteArray TakeOutputWait(int timeoutMs);

    // Clears both queues and the stop flag, then starts the thread. A stop
    // requested after this call is never lost, even before run() begins.
    void start(Priority priority = InheritPriority);
    // Asks the thread to end and wakes every waiter; follow with wait().
    void stop();
    bool isStopRequested() const;

    // Size and bit rate the encoder was last opened with; the processor
    // thread updates them, any thread may read them.
    int encoderWidth() const;
    int encoderHeight() const;
    int64_t encoderBitRate() const;

protected:
    void run() override;

private:
    void OpenCodecs();
    void CloseCodecs();
    void ResetForNextStream();
    // Moves queued bytes into the work buffer; waits when nothing can be done.
    // Returns false when it woke without new bytes (stop requested).
    bool FillWorkBuffer();
    // Handles packets at the front of the work buffer until one is incomplete
    // or a stream's last packet has been handled. Returns whether bytes were used.
    bool ProcessWorkBuffer();
    void SkipToNextMagic();
    void StartOversizedPacket(const PacketHeader& header);
    void HandlePacket(const PacketHeader& header, const uint8_t* payload);
    void TranscodePicture(const PacketHeader& header);
    void AppendEmptyOutput(const PacketHeader& header);
    void AppendOutputBytes(const uint8_t* bytes, size_t length);

    // Input queue, guarded by m_inputMutex.
    mutable QMutex m_inputMutex;
    QWaitCondition m_inputArrived;
    QWaitCondition m_inputSpace;
    QByteArray m_inputQueue;
    // Written under m_inputMutex; atomic so the output side can read it.
    std::atomic<bool> m_bStop{false};

    // Output queue, guarded by m_outputMutex.
    QMutex m_outputMutex;
    QWaitCondition m_outputArrived;
    QByteArray m_outputQueue;
    bool m_bOutputAvailable = false;

    // Everything below belongs to the processor thread.
    std::vector<uint8_t> m_workBuffer;
    size_t m_nWorkStart = 0;  // first unparsed byte
    size_t m_nWorkFill = 0;   // one past the last byte
    // A packet too large for the work buffer is streamed: H.264 bytes are
    // copied straight to the output, other bytes are dropped.
    uint64_t m_nStreamRemaining = 0;
    bool m_bStreamCopy = false;
    bool m_bStreamLast = false;

    std::unique_ptr<H263Decoder> m_pDecoder;
    std::unique_ptr<H264Encoder> m_pEncoder;
    uint16_t m_nRateInUse = kDefaultRateValue;
    bool m_bResetRequested = false;

    std::atomic<int> m_nEncoderThreads{2};
    std::atomic<int> m_nEncoderWidth{0};
    std::atomic<int> m_nEncoderHeight{0};
    std::atomic<int64_t> m_nEncoderBitRate{0};
};

} // namespace lumo
