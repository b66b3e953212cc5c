/*
 * Converts between video modes and resolution indexes through one table of four sizes.
 */
#include "VideoModes.h"

#include <array>

namespace {

constexpr std::array<VideoMode, 4> Sizes16{{
    {640, 480, 16},
    {800, 600, 16},
    {1024, 768, 16},
    {1152, 864, 16},
}};

} // namespace

int ResolutionIndexOf(int width, int height, int depth)
{
    // An unknown size keeps index 0, so it gives 0, or 4 at depth 32.
    int index = 0;
    for (int i = 1; i < int(Sizes16.size()); ++i)
        if (Sizes16[i].width == width && Sizes16[i].height == height)
            index = i;
    return depth == 32 ? index + 4 : index;
}

VideoMode VideoModeOf(int resolutionIndex)
{
    if (resolutionIndex < 0 || resolutionIndex > 7)
        resolutionIndex = 0;
    // Index 6 takes row 6 % 4 = 2, so it gives 1024 x 768 x 32.
    VideoMode mode = Sizes16[resolutionIndex % 4];
    if (resolutionIndex >= 4)
        mode.depth = 32;
    return mode;
}
