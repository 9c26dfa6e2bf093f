#include "VideoDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace videodec {

CodecKind codecKindFromCode(int nCode)
{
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

int decodePicture(AVCodecContext* pCtx, const unsigned char* pData, int nLength, AVFrame* pFrame)
{
    // An empty packet would put the decoder into draining mode for good.
    if (!pCtx || !avcodec_is_open(pCtx) || !pData || nLength <= 0)
        return AVERROR(EINVAL);
    AVPacket* pPacket = av_packet_alloc();
    if (!pPacket)
        return AVERROR(ENOMEM);
    // The decoder may read a little past the payload, so it gets a padded copy.
    int nResult = av_new_packet(pPacket, nLength);
    if (nResult == 0) {
        memcpy(pPacket->data, pData, static_cast<size_t>(nLength));
        nResult = avcodec_send_packet(pCtx, pPacket);
    }
    av_packet_free(&pPacket);
    if (nResult < 0)
        return nResult;

    AVFrame* pNext = av_frame_alloc();
    if (!pNext)
        return AVERROR(ENOMEM);
    int nGot = AVERROR(EAGAIN);
    for (;;) {
        const int r = avcodec_receive_frame(pCtx, pNext);
        if (r < 0) {
            if (r != AVERROR(EAGAIN) && nGot != 0)
                nGot = r;
            break;
        }
        av_frame_unref(pFrame);
        av_frame_move_ref(pFrame, pNext);
        nGot = 0;
    }
    av_frame_free(&pNext);
    return nGot;
}

} // namespace videodec
