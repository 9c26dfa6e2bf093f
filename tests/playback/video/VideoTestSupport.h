#pragma once
// Helpers for the video tests: pictures encoded here with libavcodec, a sender on the local video
// connection, and colour checks on pixels read back from the screen.

#include "SdlScreen.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace videotest {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

// Solid pictures of the given colours, encoded in order by one encoder of the codec code (51..54):
// the first is a key picture, the following ones are predicted from it. Empty on failure.
std::vector<std::vector<uint8_t>> encodePictures(int nCodecCode, int nWidth, int nHeight,
                                                 const std::vector<Rgb>& colours);

// What a pixel looks like, loosely: decoding and colour conversion shift values a little.
enum class Colour { Black, Red, Green, Blue, Other };
Colour classify(const std::array<uint8_t, 3>& px);
Colour classify(const Rgb& c);
const char* colourName(Colour c);

// Pixels of `place` that break the rule "inside `picture`: colour; elsewhere: black".
struct PlaceCheck {
    long nWrongInside = 0;
    long nWrongOutside = 0;
    std::string toString() const;
};
PlaceCheck checkPlace(const RgbImage& screen, const ScreenRect& place, const ScreenRect& picture, Colour colour);
long countColour(const RgbImage& screen, Colour colour);

// Polls `ready` until it holds; false when it still does not after a generous limit (a guard
// against hangs, not a speed requirement).
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30));

// A client of the video thread's port on 127.0.0.1.
class CVideoSender {
public:
    CVideoSender() = default;
    ~CVideoSender();
    // From this process, as the reader connects (any other address: as a stranger would).
    bool connectTo(uint16_t nPort, std::chrono::seconds limit = std::chrono::seconds(30),
                   const char* pAddress = "127.0.0.1");
    // As another program would: a plain connection the video thread does not know.
    bool connectAsStranger(uint16_t nPort, std::chrono::seconds limit = std::chrono::seconds(30),
                           const char* pAddress = "127.0.0.1");
    // Whether the other end has closed the connection (waits up to ms for it).
    bool closedByPeer(int ms);
    bool send(const std::vector<uint8_t>& bytes);
    void close();

private:
    int m_sock = -1;
};

} // namespace videotest
