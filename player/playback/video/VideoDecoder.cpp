/*
 * Turns the recording's codec codes into libavcodec decoders and feeds them one payload at a time.
 * createDecoder makes a context per codec code, and codecKindFromCode gives the slot's kind used
 * to decide whether a decoder must be replaced. decodePicture copies a payload into the reusable
 * packet of DecodeBuffers, sends it, and drains every frame the decoder gives back into the
 * scratch frame, keeping only the newest in the caller's frame.
 */
#include "VideoDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace videodec {

CodecKind codecKindFromCode(int nCode)
{
    // Codes and kinds are numbered differently: code 54 gives kKindH264 (1). Any other code, 0
    // included, gives kKindNone.
    switch (nCode) {
    case kCodeH261: return kKindH261;
    case kCodeH263: return kKindH263;
    case kCodeH263Plus: return kKindH263Plus;
    case kCodeH264: return kKindH264;
    default: return kKindNone;
    }
}

AVCodecContext* createDecoder(int nCode, bool& bOpened)
{
    bOpened = false;
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (nCode) {
    case kCodeH261: id = AV_CODEC_ID_H261; break;
    case kCodeH263:
    case kCodeH263Plus: id = AV_CODEC_ID_H263; break; // one decoder reads both
    case kCodeH264: id = AV_CODEC_ID_H264; break;
    default: break;
    }
    // With no decoder found, bOpened stays false.
    const AVCodec* pCodec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    if (!pCtx)
        return nullptr;
    bOpened = pCodec && avcodec_open2(pCtx, pCodec, nullptr) == 0;
    return pCtx;
}

void freeDecoder(AVCodecContext*& pCtx)
{
    avcodec_free_context(&pCtx);
}

void freeBuffers(DecodeBuffers& buffers)
{
    av_packet_free(&buffers.pPacket);
    av_frame_free(&buffers.pScratch);
}

namespace {

// Puts a padded copy of the payload into the packet (the decoder may read a little past the
// end), in the packet's own buffer when the decoder no longer holds it and it is large enough.
int fillPacket(AVPacket* pPacket, const unsigned char* pData, int nLength)
{
    const size_t nNeed = static_cast<size_t>(nLength) + AV_INPUT_BUFFER_PADDING_SIZE;
    // av_buffer_is_writable is false while the decoder still references the last payload, so only
    // then is a fresh buffer allocated; a 10000-byte payload after a 20000-byte one reuses the
    // buffer.
    if (pPacket->buf && av_buffer_is_writable(pPacket->buf) && static_cast<size_t>(pPacket->buf->size) >= nNeed) {
        pPacket->data = pPacket->buf->data;
        pPacket->size = nLength;
    } else {
        av_packet_unref(pPacket);
        // av_new_packet allocates the payload size plus the padding, so the copy and the zeroed
        // tail below both fit.
        const int r = av_new_packet(pPacket, nLength);
        if (r < 0)
            return r;
    }
    memcpy(pPacket->data, pData, static_cast<size_t>(nLength));
    memset(pPacket->data + nLength, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return 0;
}

} // namespace

int decodePicture(AVCodecContext* pCtx, const unsigned char* pData, int nLength, AVFrame* pFrame,
                  DecodeBuffers& buffers)
{
    // An empty packet would put the decoder into draining mode for good.
    if (!pCtx || !avcodec_is_open(pCtx) || !pData || nLength <= 0)
        return AVERROR(EINVAL);
    if (!buffers.pPacket)
        buffers.pPacket = av_packet_alloc();
    if (!buffers.pScratch)
        buffers.pScratch = av_frame_alloc();
    if (!buffers.pPacket || !buffers.pScratch)
        return AVERROR(ENOMEM);
    int nResult = fillPacket(buffers.pPacket, pData, nLength);
    if (nResult == 0)
        nResult = avcodec_send_packet(pCtx, buffers.pPacket);
    if (nResult < 0)
        return nResult;

    AVFrame* pNext = buffers.pScratch;
    int nGot = AVERROR(EAGAIN);
    // Every frame produced is moved into pFrame, so a packet that yields two frames leaves only
    // the second.
    for (;;) {
        const int r = avcodec_receive_frame(pCtx, pNext);
        if (r < 0) {
            // EAGAIN is the normal end of the drain. Another error counts only when no frame came
            // out: a packet that produced a frame and then an error still returns 0.
            if (r != AVERROR(EAGAIN) && nGot != 0)
                nGot = r;
            break;
        }
        av_frame_unref(pFrame);
        av_frame_move_ref(pFrame, pNext);
        nGot = 0;
    }
    return nGot;
}

} // namespace videodec
