#include "VideoTestSupport.h"

#include "LocalSocket.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace videotest {

namespace {

// Maps a codec code to a libavcodec encoder name. Unknown codes give nullptr, and encodePictures
// then returns an empty list.
const char* encoderName(int nCode)
{
    switch (nCode) {
    case 51: return "h261";
    case 52: return "h263";
    case 53: return "h263p";
    case 54: return "libx264";
    default: return nullptr;
    }
}

// The chroma planes are half size, rounded up: a frame 175 wide has 88 chroma columns.
void fillSolid(AVFrame* pFrame, const Rgb& c)
{
    // BT.601 studio range, as the decoders and SDL assume.
    const auto y = static_cast<uint8_t>(16 + (65.738 * c.r + 129.057 * c.g + 25.064 * c.b) / 256);
    // Pure red (255, 0, 0) gives y = 16 + 65.48 → 81, u = 128 − 37.80 → 90 and v = 128 + 112.0 →
    // 240. The casts truncate.
    const auto u = static_cast<uint8_t>(128 + (-37.945 * c.r - 74.494 * c.g + 112.439 * c.b) / 256);
    const auto v = static_cast<uint8_t>(128 + (112.439 * c.r - 94.154 * c.g - 18.285 * c.b) / 256);
    const uint8_t values[3] = {y, u, v};
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? pFrame->height : (pFrame->height + 1) / 2;
        const int cols = p == 0 ? pFrame->width : (pFrame->width + 1) / 2;
        for (int r = 0; r < rows; ++r)
            std::fill_n(pFrame->data[p] + static_cast<ptrdiff_t>(r) * pFrame->linesize[p], cols, values[p]);
    }
}

// EAGAIN means the encoder wants more input, and EOF comes after the flush. Both end the drain
// with success, while any other negative result is a failure. Each packet is unreffed so it can be
// filled again.
bool collect(AVCodecContext* pCtx, AVPacket* pPacket, std::vector<std::vector<uint8_t>>& out)
{
    for (;;) {
        const int r = avcodec_receive_packet(pCtx, pPacket);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        out.emplace_back(pPacket->data, pPacket->data + pPacket->size);
        av_packet_unref(pPacket);
    }
}

} // namespace

std::vector<std::vector<uint8_t>> encodePictures(int nCodecCode, int nWidth, int nHeight,
                                                 const std::vector<Rgb>& colours)
{
    std::vector<std::vector<uint8_t>> out;
    const char* pName = encoderName(nCodecCode);
    const AVCodec* pCodec = pName ? avcodec_find_encoder_by_name(pName) : nullptr;
    if (!pCodec)
        return out;
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    AVFrame* pFrame = av_frame_alloc();
    AVPacket* pPacket = av_packet_alloc();
    bool bOk = pCtx && pFrame && pPacket;
    if (bOk) {
        pCtx->width = nWidth;
        pCtx->height = nHeight;
        pCtx->pix_fmt = AV_PIX_FMT_YUV420P;
        pCtx->time_base = AVRational{1, 25};
        pCtx->framerate = AVRational{25, 1};
        // A long GOP, no B-frames and a single thread make packets come out in picture order.
        pCtx->gop_size = 250;
        pCtx->max_b_frames = 0;
        pCtx->bit_rate = 2000000;
        pCtx->thread_count = 1;
        if (nCodecCode == 54) {
            // For libx264, the ultrafast preset with zerolatency tuning keeps frames from being
            // held back, so packets come out as pictures go in.
            av_opt_set(pCtx->priv_data, "preset", "ultrafast", 0);
            av_opt_set(pCtx->priv_data, "tune", "zerolatency", 0);
        }
        bOk = avcodec_open2(pCtx, pCodec, nullptr) == 0;
    }
    if (bOk) {
        pFrame->width = nWidth;
        pFrame->height = nHeight;
        pFrame->format = AV_PIX_FMT_YUV420P;
        bOk = av_frame_get_buffer(pFrame, 0) == 0;
    }
    for (size_t i = 0; bOk && i < colours.size(); ++i) {
        // The encoder may still hold a reference to the frame's buffer, so the frame is made
        // writable before each fill.
        bOk = av_frame_make_writable(pFrame) == 0;
        if (!bOk)
            break;
        fillSolid(pFrame, colours[i]);
        pFrame->pts = static_cast<int64_t>(i);
        // The first picture is forced to be an intra picture. Later ones leave the choice to the
        // encoder.
        pFrame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        bOk = avcodec_send_frame(pCtx, pFrame) == 0 && collect(pCtx, pPacket, out);
    }
    if (bOk)
        bOk = avcodec_send_frame(pCtx, nullptr) == 0 && collect(pCtx, pPacket, out);
    // Callers get one packet per colour or nothing. A partial or failed run returns an empty list.
    if (!bOk || out.size() != colours.size())
        out.clear();
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    avcodec_free_context(&pCtx);
    return out;
}

// Mixed or pale pixels fall to Other. For example, (200, 50, 50) is Red, but white (255, 255, 255)
// is Other.
Colour classify(const std::array<uint8_t, 3>& px)
{
    const int r = px[0], g = px[1], b = px[2];
    if (r < 40 && g < 40 && b < 40)
        return Colour::Black;
    if (r > 160 && g < 90 && b < 90)
        return Colour::Red;
    if (g > 160 && r < 90 && b < 90)
        return Colour::Green;
    if (b > 160 && r < 90 && g < 90)
        return Colour::Blue;
    return Colour::Other;
}

Colour classify(const Rgb& c) { return classify(std::array<uint8_t, 3>{c.r, c.g, c.b}); }

const char* colourName(Colour c)
{
    switch (c) {
    case Colour::Black: return "black";
    case Colour::Red: return "red";
    case Colour::Green: return "green";
    case Colour::Blue: return "blue";
    default: return "other";
    }
}

std::string PlaceCheck::toString() const
{
    return "wrong inside the picture: " + std::to_string(nWrongInside)
        + ", wrong in the bars: " + std::to_string(nWrongOutside);
}

// Only pixels inside place are counted. An empty picture rectangle means every pixel of the place
// must be black.
PlaceCheck checkPlace(const RgbImage& screen, const ScreenRect& place, const ScreenRect& picture, Colour colour)
{
    PlaceCheck check;
    for (int y = place.y; y < place.y + place.h; ++y) {
        for (int x = place.x; x < place.x + place.w; ++x) {
            const bool bInside
                = x >= picture.x && x < picture.x + picture.w && y >= picture.y && y < picture.y + picture.h;
            const Colour seen = classify(screen.pixel(x, y));
            if (bInside && seen != colour)
                ++check.nWrongInside;
            else if (!bInside && seen != Colour::Black)
                ++check.nWrongOutside;
        }
    }
    return check;
}

long countColour(const RgbImage& screen, Colour colour)
{
    long n = 0;
    for (int y = 0; y < screen.nHeight; ++y)
        for (int x = 0; x < screen.nWidth; ++x)
            n += classify(screen.pixel(x, y)) == colour ? 1 : 0;
    return n;
}

// Calls ready at least once, then again every 5 ms, until it succeeds or the limit has passed.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

CVideoSender::~CVideoSender() { close(); }

bool CVideoSender::connectTo(uint16_t nPort, std::chrono::seconds limit, const char* pAddress)
{
    close();
    if (std::string(pAddress) == "127.0.0.1") {
        // As the reader does: a connection the video thread knows as this process's own.
        return eventually([&] { return (m_sock = lumo::net::connectLoopback(nPort)) >= 0; }, limit);
    }
    return connectAsStranger(nPort, limit, pAddress);
}

// Each attempt opens a new socket and closes it on failure, so retries do not pile up sockets.
// TCP_NODELAY sends small messages at once, without Nagle's delay.
bool CVideoSender::connectAsStranger(uint16_t nPort, std::chrono::seconds limit, const char* pAddress)
{
    close();
    return eventually(
        [&] {
            m_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(nPort);
            ::inet_pton(AF_INET, pAddress, &addr.sin_addr);
            if (m_sock >= 0 && ::connect(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                const int on = 1;
                ::setsockopt(m_sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return true;
            }
            close();
            return false;
        },
        limit);
}

// Repeats ::send until every byte is out. MSG_NOSIGNAL turns a closed peer into an error result
// instead of SIGPIPE, and any result of 0 or less returns false.
bool CVideoSender::send(const std::vector<uint8_t>& bytes)
{
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = ::send(m_sock, bytes.data() + nDone, bytes.size() - nDone, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

void CVideoSender::close() { lumo::net::closeSocket(m_sock); }

bool CVideoSender::closedByPeer(int ms)
{
    if (!lumo::net::waitReadable(m_sock, ms))
        return false;
    // Closed with bytes of ours unread, the other end resets the connection.
    char c;
    // MSG_DONTWAIT is used because the socket was only reported readable. Pending data returns 1,
    // which counts as not closed.
    const ssize_t n = ::recv(m_sock, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

} // namespace videotest
