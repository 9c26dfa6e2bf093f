/*
 * Maps video streams to places on a 1024x576 screen. streamSetFromMask reduces the stream mask to
 * one of four sets, the tables give each set's layouts as a place per stream, and layoutPositions
 * picks a row. positionRect gives a place's rectangle and fitPicture letterboxes or pillarboxes a
 * picture inside it. layoutName describes a row in words.
 */
#include "VideoLayout.h"

namespace videolayout {

namespace {

// Local, Remote, Content for each layout; the sets that lack a stream mark it kNotInSet.
constexpr int X = kNotInSet;
// Only sets 1 to 3 have several rows; the thread cycles through them with switchLayout.
constexpr std::array<int, kStreamCount> kSet0[] = {{3, X, X}};
constexpr std::array<int, kStreamCount> kSet1[] = {{2, X, 1}, {5, X, 4}, {4, X, 5}};
constexpr std::array<int, kStreamCount> kSet2[] = {{2, 1, X}, {5, 4, X}, {4, 5, X}};
constexpr std::array<int, kStreamCount> kSet3[] = {{6, 5, 4}, {kPositionNone, 2, 1}, {6, 4, 5}, {4, 6, 5}};

// Picture height / width of the 4:3 places and of the whole 16:9 screen.
constexpr double kRatio4by3 = 0.75;
constexpr double kRatioWhole = 576.0 / 1024.0;

} // namespace

ScreenRect positionRect(int nPosition)
{
    switch (nPosition) {
    case 1: return {0, 96, 512, 384};
    case 2: return {512, 96, 512, 384};
    case 3: return {0, 0, 1024, 576};
    case 4: return {0, 0, 768, 576};
    case 5: return {768, 0, 256, 192};
    case 6: return {768, 384, 256, 192};
    default: return {};
    }
}

int streamSetFromMask(unsigned nMask)
{
    // The Local bit is not read: Local is part of every set, and set 0 holds Local alone.
    const bool bRemote = (nMask & kMaskRemote) != 0;
    const bool bContent = (nMask & kMaskContent) != 0;
    if (bRemote && bContent)
        return 3;
    if (bRemote)
        return 2;
    if (bContent)
        return 1;
    return 0;
}

int layoutCount(int nStreamSet)
{
    switch (nStreamSet) {
    case 1:
    case 2: return 3;
    case 3: return 4;
    default: return 1;
    }
}

std::array<int, kStreamCount> layoutPositions(int nStreamSet, uint32_t nLayout)
{
    // The index wraps, so any value picks a row: set 3 with layout 5 uses row 5 % 4 = 1.
    const uint32_t n = nLayout % static_cast<uint32_t>(layoutCount(nStreamSet));
    switch (nStreamSet) {
    case 1: return kSet1[n];
    case 2: return kSet2[n];
    case 3: return kSet3[n];
    default: return kSet0[0];
    }
}

std::string layoutName(int nStreamSet, uint32_t nLayout)
{
    // Streams by the kind of place they get: whole screen or large, a half, small.
    static const char* const kNames[kStreamCount] = {"Near", "Far", "Content"};
    const auto positions = layoutPositions(nStreamSet, nLayout);
    std::string large, halves, small;
    auto add = [](std::string& to, const char* name) { to += (to.empty() ? "" : " and ") + std::string(name); };
    // Content first, then Far, then Near: how people name a call's screens.
    for (int s : {kContent, kRemote, kLocal}) {
        const int p = positions[static_cast<size_t>(s)];
        if (p == kPositionWhole || p == 4)
            add(large, kNames[s]);
        else if (p == 1 || p == 2)
            add(halves, kNames[s]);
        else if (p == 5 || p == 6)
            add(small, kNames[s]);
    }
    if (!halves.empty())
        return halves + " side by side";
    if (small.empty())
        return large + " only";
    return large + " large, " + small + " small";
}

ScreenRect fitPicture(int nPosition, int nWidth, int nHeight)
{
    const ScreenRect r = positionRect(nPosition);
    if (r.isEmpty() || nWidth <= 0 || nHeight <= 0)
        return {};
    const double ratio = static_cast<double>(nHeight) / static_cast<double>(nWidth);
    const double placeRatio = nPosition == kPositionWhole ? kRatioWhole : kRatio4by3;

    // A 4:3 picture in a 4:3 place fills it exactly, with no rounding.
    if (nPosition != kPositionWhole && ratio == kRatio4by3)
        return r;
    // At the whole-screen place an exactly matching ratio takes this branch and gives back the
    // full width.
    const bool bNarrower = nPosition == kPositionWhole ? ratio >= placeRatio : ratio > placeRatio;
    if (bNarrower) {
        // Width follows the place's height and is made even: 352x288 at position 2 gives 384 * 352
        // / 288 = 469, then 468, centred at x 512 + (512 - 468) / 2 = 534.
        int w = static_cast<int>(static_cast<int64_t>(r.h) * nWidth / nHeight);
        if (w % 2 != 0)
            --w;
        return {r.x + (r.w - w) / 2, r.y, w, r.h};
    }
    // Height follows the place's width: 1280x720 at position 1 gives 512 * 720 / 1280 = 288,
    // centred at y 96 + (384 - 288) / 2 = 144.
    const int h = static_cast<int>(static_cast<int64_t>(r.w) * nHeight / nWidth);
    return {r.x, r.y + (r.h - h) / 2, r.w, h};
}

} // namespace videolayout
