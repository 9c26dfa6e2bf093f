#pragma once
// Codec codes of the recording (51 H.261, 52 H.263, 53 H.263+, 54 H.264) and the libavcodec
// decoders that play them.

struct AVCodecContext;
struct AVFrame;

namespace videodec {

constexpr int kCodeH261 = 51;
constexpr int kCodeH263 = 52;
constexpr int kCodeH263Plus = 53;
constexpr int kCodeH264 = 54;

// Internal codec kinds of a decoder slot.
enum CodecKind { kKindNone = 0, kKindH264 = 1, kKindH263 = 2, kKindH263Plus = 3, kKindH261 = 4 };

CodecKind codecKindFromCode(int nCode);

// A new decoder context for a codec code; null when the code names no decoder or allocation
// fails. bOpened tells whether the decoder could be opened (a context that failed to open is
// still returned: its pictures then fail to decode).
AVCodecContext* createDecoder(int nCode, bool& bOpened);
void freeDecoder(AVCodecContext*& pCtx);

// Decodes one packet; on success `pFrame` holds the newest picture it produced. Returns the
// libavcodec result (0 when a picture came out, AVERROR(EAGAIN) when none did).
int decodePicture(AVCodecContext* pCtx, const unsigned char* pData, int nLength, AVFrame* pFrame);

} // namespace videodec
