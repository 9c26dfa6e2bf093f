/*
 * Runs a thread that turns a byte stream of transcoding packets into a byte stream of output
 * packets. Push and PushWait append to the input queue and push back once it is over
 * kInputQueueLimit. run moves input into a fixed work buffer and parses packets there;
 * HandlePacket passes H.264 through and decodes H.263 or H.263+ to re-encode it as H.264. Each
 * parsed packet gives one output packet, and TakeOutput and TakeOutputWait hand over the output
 * queue whole. A packet flagged last makes the thread reopen both codecs before the next stream,
 * and stop wakes every waiting call.
 */
#include "VideoFrameProcessor.h"

#include "CodecPacket.h"
#include "H263Decoder.h"
#include "H264Encoder.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace lumo {

namespace {

// Output packets keep the input's rate value and type; of the flags only the
// last-frame bit matters to the receiver.
PacketHeader outputHeader(const PacketHeader& in, uint32_t payloadLength)
{
    PacketHeader out;
    out.rateValue = in.rateValue;
    out.payloadLength = payloadLength;
    out.flags = PacketHeader::makeFlags(in.type(), false, in.isLast());
    return out;
}

} // namespace

VideoFrameProcessor* VideoFrameProcessor::instance()
{
    // Constructed once, thread-safely, on first use; destroyed at exit.
    static VideoFrameProcessor processor;
    return &processor;
}

VideoFrameProcessor::VideoFrameProcessor()
    : m_workBuffer(kWorkBufferSize)
{
    setObjectName(QStringLiteral("VideoFrameProcessor"));
}

VideoFrameProcessor::~VideoFrameProcessor()
{
    stop();
    wait();
}

// Does not wait: it returns -1 while the queue is over the limit. The test comes before the
// append, so one push can take the queue past the limit by its own size; an empty argument is
// accepted and changes nothing.
int VideoFrameProcessor::Push(const QByteArray& packets)
{
    QMutexLocker lock(&m_inputMutex);
    if (m_inputQueue.size() > kInputQueueLimit)
        return -1;
    if (!packets.isEmpty()) {
        m_inputQueue.append(packets);
        m_inputArrived.wakeOne();
    }
    return 0;
}

// Waits until the deadline for FillWorkBuffer to drain the queue. Returns -1 after a stop or while
// the queue is still full, and 0 once the packets are appended.
int VideoFrameProcessor::PushWait(const QByteArray& packets, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_inputMutex);
    while (m_inputQueue.size() > kInputQueueLimit && !m_bStop) {
        if (!m_inputSpace.wait(&m_inputMutex, deadline))
            break;
    }
    if (m_bStop || m_inputQueue.size() > kInputQueueLimit)
        return -1;
    if (!packets.isEmpty()) {
        m_inputQueue.append(packets);
        m_inputArrived.wakeOne();
    }
    return 0;
}

// Hands over everything queued so far, which may be several packets or only part of one, and
// leaves the queue empty.
QByteArray VideoFrameProcessor::TakeOutput()
{
    QMutexLocker lock(&m_outputMutex);
    if (!m_bOutputAvailable)
        return QByteArray();
    m_bOutputAvailable = false;
    return std::exchange(m_outputQueue, QByteArray());
}

QByteArray VideoFrameProcessor::TakeOutputWait(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_outputMutex);
    // Returns an empty array early on a stop or a timeout.
    while (!m_bOutputAvailable && !m_bStop) {
        if (!m_outputArrived.wait(&m_outputMutex, deadline))
            break;
    }
    if (!m_bOutputAvailable)
        return QByteArray();
    m_bOutputAvailable = false;
    return std::exchange(m_outputQueue, QByteArray());
}

// Starting a thread that is already running changes nothing; otherwise leftovers from a previous
// run are cleared, so the new run starts with empty queues.
void VideoFrameProcessor::start(Priority priority)
{
    if (isRunning())
        return;
    {
        QMutexLocker lock(&m_inputMutex);
        m_bStop = false;
        m_inputQueue.clear();
    }
    {
        QMutexLocker lock(&m_outputMutex);
        m_outputQueue.clear();
        m_bOutputAvailable = false;
    }
    QThread::start(priority);
}

// Each wait condition is woken under its own mutex, so a waiter cannot miss the stop between its
// check and its wait.
void VideoFrameProcessor::stop()
{
    {
        QMutexLocker lock(&m_inputMutex);
        m_bStop = true;
        m_inputArrived.wakeAll();
        m_inputSpace.wakeAll();
    }
    QMutexLocker lock(&m_outputMutex);
    m_outputArrived.wakeAll();
}

bool VideoFrameProcessor::isStopRequested() const
{
    return m_bStop;
}

// The count is at least 1, and it reaches the encoder only in OpenCodecs, so a change takes effect
// at the next start.
void VideoFrameProcessor::setEncoderThreads(int threads) { m_nEncoderThreads = threads < 1 ? 1 : threads; }
int VideoFrameProcessor::encoderThreads() const { return m_nEncoderThreads; }

int VideoFrameProcessor::encoderWidth() const { return m_nEncoderWidth; }
int VideoFrameProcessor::encoderHeight() const { return m_nEncoderHeight; }
int64_t VideoFrameProcessor::encoderBitRate() const { return m_nEncoderBitRate; }

// Buffered bytes are parsed before more input is taken, so FillWorkBuffer blocks only when the
// work buffer holds no whole packet. A reset requested by a last packet is done before the next
// packet is parsed.
void VideoFrameProcessor::run()
{
    OpenCodecs();
    for (;;) {
        if (m_bStop)
            break;
        if (m_bResetRequested)
            ResetForNextStream();
        if (ProcessWorkBuffer())
            continue;
        FillWorkBuffer();
    }
    CloseCodecs();
}

// Clears the parse state, so a restart does not continue a packet left over from the previous run.
void VideoFrameProcessor::OpenCodecs()
{
    m_nWorkStart = 0;
    m_nWorkFill = 0;
    m_nStreamRemaining = 0;
    m_bStreamCopy = false;
    m_bStreamLast = false;
    m_bResetRequested = false;
    // Every start opens both codecs afresh: the previous run closed them.
    m_pDecoder = std::make_unique<H263Decoder>();
    m_pEncoder = std::make_unique<H264Encoder>(EncoderCodec::H264);
    m_pEncoder->setThreadCount(m_nEncoderThreads);
    ResetForNextStream();
}

void VideoFrameProcessor::CloseCodecs()
{
    m_pEncoder.reset();
    m_pDecoder.reset(); // frees the collection buffer too
}

// Both codecs go back to the default size, frame rate and bit rate. m_nRateInUse is set to the
// default, so the first picture with another rate reopens the encoder.
void VideoFrameProcessor::ResetForNextStream()
{
    m_bResetRequested = false;
    m_pEncoder->Close();
    m_pDecoder->Close();
    m_pDecoder->Flush();
    m_pDecoder->Open(kPacketH263p);
    const int64_t bitRate = int64_t(kDefaultRateValue) * 1000;
    m_pEncoder->Open(kDefaultWidth, kDefaultHeight, kDefaultFrameRate, bitRate);
    m_nRateInUse = kDefaultRateValue;
    m_nEncoderWidth = kDefaultWidth;
    m_nEncoderHeight = kDefaultHeight;
    m_nEncoderBitRate = bitRate;
}

// Waits for input or a stop; returns false on a stop and when no bytes fit.
bool VideoFrameProcessor::FillWorkBuffer()
{
    QMutexLocker lock(&m_inputMutex);
    while (m_inputQueue.isEmpty() && !m_bStop)
        m_inputArrived.wait(&m_inputMutex);
    if (m_bStop)
        return false;

    // Move the unparsed tail to the front; it is at most one partial packet.
    if (m_nWorkStart > 0) {
        // Moves the unparsed tail to the front of the buffer to make room for new input.
        std::memmove(m_workBuffer.data(), m_workBuffer.data() + m_nWorkStart, m_nWorkFill - m_nWorkStart);
        m_nWorkFill -= m_nWorkStart;
        m_nWorkStart = 0;
    }
    // Takes as much of the queue as fits; the rest stays queued for the next call.
    const int take = int(std::min<size_t>(size_t(m_inputQueue.size()), m_workBuffer.size() - m_nWorkFill));
    std::memcpy(m_workBuffer.data() + m_nWorkFill, m_inputQueue.constData(), size_t(take));
    m_nWorkFill += size_t(take);
    m_inputQueue.remove(0, take);
    // Pushers waiting in PushWait are woken once the queue is back within the limit.
    if (m_inputQueue.size() <= kInputQueueLimit)
        m_inputSpace.wakeAll();
    return take > 0;
}

// Returns whether it consumed any bytes. A packet larger than the work buffer is streamed through
// m_nStreamRemaining, so every other packet fits in the buffer once the tail is moved to the
// front, and can then be parsed.
bool VideoFrameProcessor::ProcessWorkBuffer()
{
    bool used = false;
    for (;;) {
        const uint8_t* front = m_workBuffer.data() + m_nWorkStart;
        const size_t available = m_nWorkFill - m_nWorkStart;

        // While an oversized payload is being streamed, its bytes are copied to the output for
        // H.264 or dropped otherwise, as far as the buffered bytes reach.
        if (m_nStreamRemaining > 0) {
            if (available == 0)
                return used;
            const size_t n = size_t(std::min<uint64_t>(available, m_nStreamRemaining));
            if (m_bStreamCopy)
                AppendOutputBytes(front, n);
            m_nWorkStart += n;
            m_nStreamRemaining -= n;
            used = true;
            if (m_nStreamRemaining == 0 && m_bStreamLast) {
                m_bResetRequested = true;
                return true;
            }
            continue;
        }

        // A front that cannot be the start of a packet is garbage: resynchronise.
        const size_t magicBytes = std::min(available, sizeof kPacketMagic);
        // Only the bytes present are compared, so a magic cut off at the end of the buffer waits
        // for more input rather than being skipped.
        if (magicBytes > 0 && std::memcmp(front, kPacketMagic, magicBytes) != 0) {
            SkipToNextMagic();
            used = true;
            continue;
        }
        PacketHeader header;
        // An incomplete header waits for more input.
        if (!readPacketHeader(front, available, header))
            return used;
        if (header.packetSize() > m_workBuffer.size()) {
            StartOversizedPacket(header);
            used = true;
            continue;
        }
        if (available < header.packetSize())
            return used;

        HandlePacket(header, front + kPacketHeaderSize);
        m_nWorkStart += header.packetSize();
        used = true;
        if (header.isLast()) {
            // The next stream must start on fresh codecs, even when its first
            // packet is already in the work buffer.
            m_bResetRequested = true;
            return true;
        }
    }
}

// Always drops at least the front byte, plus everything up to the next full magic or a partial
// magic at the tail; if none is found, all the remaining buffered bytes are dropped.
void VideoFrameProcessor::SkipToNextMagic()
{
    const uint8_t* base = m_workBuffer.data();
    size_t pos = m_nWorkStart + 1;
    for (; pos < m_nWorkFill; ++pos) {
        const size_t n = std::min(m_nWorkFill - pos, sizeof kPacketMagic);
        if (std::memcmp(base + pos, kPacketMagic, n) == 0)
            break;
    }
    av_log(nullptr, AV_LOG_WARNING, "VideoFrameProcessor: %d bytes without packet magic dropped\n",
           int(pos - m_nWorkStart));
    m_nWorkStart = pos;
}

// The header is consumed now and the payload over later calls, m_nStreamRemaining bytes at a time.
// A last flag on the packet requests the reset once the whole payload is done.
void VideoFrameProcessor::StartOversizedPacket(const PacketHeader& header)
{
    m_nWorkStart += kPacketHeaderSize;
    m_nStreamRemaining = header.payloadLength;
    m_bStreamLast = header.isLast();
    m_bStreamCopy = header.type() >= kPacketH264;
    if (m_bStreamCopy) {
        // Passed through piece by piece; the receiver collects whole packets.
        uint8_t raw[kPacketHeaderSize];
        writePacketHeader(raw, header);
        AppendOutputBytes(raw, sizeof raw);
        // Passing H.264 through resets the recorded size, just as HandlePacket does.
        m_pDecoder->recordedWidth = 0;
        m_pDecoder->recordedHeight = 0;
    } else {
        av_log(nullptr, AV_LOG_WARNING,
               "VideoFrameProcessor: picture of %u bytes exceeds the work buffer; dropped\n",
               header.payloadLength);
        // The empty output keeps one output packet for each input packet, which the receiver's
        // pairing depends on.
        AppendEmptyOutput(header);
    }
}

void VideoFrameProcessor::HandlePacket(const PacketHeader& header, const uint8_t* payload)
{
    if (header.type() >= kPacketH264) {
        // The header sits just before the payload in the work buffer, so the whole packet is
        // copied with its header unchanged.
        AppendOutputBytes(payload - kPacketHeaderSize, header.packetSize());
        // H.263 pictures after this belong to a new section of the stream:
        // they must not continue the re-encoded pictures from before it.
        m_pDecoder->recordedWidth = 0;
        m_pDecoder->recordedHeight = 0;
        return;
    }
    // If the decoder's buffer has no room, any leftover collected bytes are flushed and the
    // picture is collected once more; only a picture too big for an empty buffer is dropped.
    if (!m_pDecoder->Collect(payload, header.payloadLength)) {
        if (m_pDecoder->CollectedBytes() > 0) {
            av_log(nullptr, AV_LOG_WARNING,
                   "VideoFrameProcessor: %d undecoded bytes flushed to make room\n",
                   int(m_pDecoder->CollectedBytes()));
            m_pDecoder->Flush();
        }
        if (!m_pDecoder->Collect(payload, header.payloadLength)) {
            av_log(nullptr, AV_LOG_WARNING,
                   "VideoFrameProcessor: picture of %u bytes exceeds the decoder buffer; dropped\n",
                   header.payloadLength);
            AppendEmptyOutput(header);
            return;
        }
    }
    TranscodePicture(header);
}

void VideoFrameProcessor::TranscodePicture(const PacketHeader& header)
{
    const int type = header.type();
    // The decoder is reopened when the packet type differs from the one it was opened for.
    if (m_pDecoder->OpenedType() != type || !m_pDecoder->IsOpen())
        m_pDecoder->Open(type);

    AVFrame* picture = m_pDecoder->Decode();
    int width = picture ? picture->width : 0;
    int height = picture ? picture->height : 0;
    const uint16_t rate = uint16_t(header.rateValue);
    // A recorded size of zero, set after a pass-through picture or a failed decode, always takes
    // this path, so the next H.263 picture starts on a fresh decoder and encoder.
    if (width != m_pDecoder->recordedWidth || height != m_pDecoder->recordedHeight || rate != m_nRateInUse) {
        // New size or rate: the picture is decoded again by a fresh decoder,
        // and the encoder is opened for it.
        m_pDecoder->Open(type);
        picture = m_pDecoder->Decode();
        width = picture ? picture->width : 0;
        height = picture ? picture->height : 0;
        m_nRateInUse = rate;
        m_pDecoder->recordedWidth = uint16_t(width);
        m_pDecoder->recordedHeight = uint16_t(height);
        // A failed decode leaves the encoder as it was and records a size of zero, so the next
        // picture tries again.
        if (width > 0 && height > 0) {
            // Example: a rate value of 90 gives a bit rate of 720,000.
            const int64_t bitRate = int64_t(header.rateValue) * 8000;
            m_pEncoder->Open(width, height, kDefaultFrameRate, bitRate);
            m_nEncoderWidth = width;
            m_nEncoderHeight = height;
            m_nEncoderBitRate = bitRate;
        }
    }

    size_t length = 0;
    if (picture && width > 0 && height > 0)
        length = m_pEncoder->Encode(picture, header.isKeyWanted());
    m_pDecoder->ConsumeDecoded();

    const PacketHeader out = outputHeader(header, uint32_t(length));
    if (length > 0) {
        // The encoder's output buffer leaves room for the header before the encoded bytes, so the
        // header is written in place and both are appended in one copy.
        uint8_t* buffer = m_pEncoder->output();
        writePacketHeader(buffer, out);
        AppendOutputBytes(buffer, kPacketHeaderSize + length);
    } else {
        // A picture that decoded or encoded to nothing still gives an empty output packet, so the
        // receiver's count stays in step.
        AppendEmptyOutput(header);
    }
}

void VideoFrameProcessor::AppendEmptyOutput(const PacketHeader& header)
{
    uint8_t raw[kPacketHeaderSize];
    writePacketHeader(raw, outputHeader(header, 0));
    AppendOutputBytes(raw, sizeof raw);
}

// The output mutex guards the queue against a concurrent take, and every append wakes any caller
// waiting in TakeOutputWait.
void VideoFrameProcessor::AppendOutputBytes(const uint8_t* bytes, size_t length)
{
    QMutexLocker lock(&m_outputMutex);
    m_outputQueue.append(reinterpret_cast<const char*>(bytes), qsizetype(length));
    m_bOutputAvailable = true;
    m_outputArrived.wakeAll();
}

} // namespace lumo
