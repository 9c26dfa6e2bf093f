/*
 * Wraps libavcodec's H.263 decoder around a fixed 1 MiB collection buffer. Each Collect call
 * appends coded bytes and counts one pending picture. Decode then sends everything collected as a
 * single packet and returns the picture that comes out, and ConsumeDecoded or Flush empties the
 * buffer. Open must succeed before Decode can return anything; it first runs Close to drop any
 * earlier context and frame. The packet and the buffer live from construction to destruction, so
 * collected bytes survive Close and a reopen.
 */
#include "H263Decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace lumo {

namespace {
// The logs print the handles the way the tool always has: as a number.
int handleNumber(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
} // namespace

H263Decoder::H263Decoder()
{
    m_pCollection = static_cast<uint8_t*>(av_malloc(kCollectionCapacity + AV_INPUT_BUFFER_PADDING_SIZE));
    // The padding is zeroed once here; Decode zeroes it again behind the current end before each
    // send.
    if (m_pCollection)
        std::memset(m_pCollection + kCollectionCapacity, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_pPacket = av_packet_alloc();
}

H263Decoder::~H263Decoder()
{
    // Close runs first, so the context and frame are freed before the packet and buffer they were
    // used with.
    Close();
    av_packet_free(&m_pPacket);
    av_free(m_pCollection);
}

bool H263Decoder::Open(int packetType)
{
    Close();
    if (packetType == 0) {
        av_log(nullptr, AV_LOG_INFO, "H263 Decoder !!\n");
    } else if (packetType == 1) {
        av_log(nullptr, AV_LOG_INFO, "H263P Decoder !!\n");
    } else {
        av_log(nullptr, AV_LOG_ERROR, "Error video decode id %d\n", packetType);
        return false;
    }
    recordedWidth = 0;
    recordedHeight = 0;
    m_nOpenedType = packetType;

    // One decoder reads both: H.263+ is signalled inside the picture header.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    if (!codec) {
        av_log(nullptr, AV_LOG_ERROR, "codec not found\n");
        return false;
    }
    m_pContext = avcodec_alloc_context3(codec);
    av_log(nullptr, AV_LOG_INFO, "CodecCtx_t = %d \n", handleNumber(m_pContext));
    m_pFrame = av_frame_alloc();
    av_log(nullptr, AV_LOG_INFO, "DecodeFrame_t = %d \n", handleNumber(m_pFrame));
    if (!m_pContext || !m_pFrame) {
        av_log(nullptr, AV_LOG_ERROR, "could not open codec\n");
        Close();
        return false;
    }
    // A single thread: a picture must come out of the packet that carried it.
    m_pContext->thread_count = 1;
    if (avcodec_open2(m_pContext, codec, nullptr) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "could not open codec\n");
        Close();
        return false;
    }
    return true;
}

void H263Decoder::Close()
{
    avcodec_free_context(&m_pContext);
    av_frame_free(&m_pFrame);
}

bool H263Decoder::Collect(const uint8_t* bytes, size_t length)
{
    // The check subtracts from the capacity instead of adding to m_nCollected, so a huge length
    // cannot overflow. For example, with 1,048,000 bytes collected only 576 remain, so a 600-byte
    // append is refused.
    if (!m_pCollection || length > kCollectionCapacity - m_nCollected)
        return false;
    std::memcpy(m_pCollection + m_nCollected, bytes, length);
    m_nCollected += length;
    ++m_nPendingPictures;
    return true;
}

void H263Decoder::Flush()
{
    m_nCollected = 0;
    m_nPendingPictures = 0;
}

AVFrame* H263Decoder::Decode()
{
    if (!m_pContext || !m_pFrame || !m_pPacket || m_nCollected == 0)
        return nullptr;
    av_frame_unref(m_pFrame);
    // Bytes behind the collected data may hold older, longer content. Zeroing the padding here
    // gives the decoder the zero tail it reads past the end; this stays inside the allocation
    // because m_nCollected never exceeds kCollectionCapacity.
    std::memset(m_pCollection + m_nCollected, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_pPacket->data = m_pCollection;
    m_pPacket->size = int(m_nCollected);

    int ret = avcodec_send_packet(m_pContext, m_pPacket);
    // EAGAIN means the decoder takes no input until its output is read, so one receive empties it
    // and the same packet is sent again.
    if (ret == AVERROR(EAGAIN)) {
        // A picture from an earlier packet is still waiting: it is stale now.
        av_log(nullptr, AV_LOG_WARNING, "H263 decoder: dropping a delayed picture\n");
        avcodec_receive_frame(m_pContext, m_pFrame);
        av_frame_unref(m_pFrame);
        ret = avcodec_send_packet(m_pContext, m_pPacket);
    }
    // The packet only points into the collection buffer; clearing it leaves no pointer to that
    // buffer in the packet.
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (ret < 0)
        return nullptr;
    // A send can succeed without a picture coming out; the bytes then stay collected until
    // ConsumeDecoded or Flush.
    if (avcodec_receive_frame(m_pContext, m_pFrame) < 0)
        return nullptr;
    return m_pFrame;
}

void H263Decoder::ConsumeDecoded()
{
    Flush();
}

} // namespace lumo
