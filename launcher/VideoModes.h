#pragma once

// The eight video modes the launcher knows. A resolution index 0..3 names a
// 16-bit mode and is also the entry's place in the resolution list; 4..7 are
// the same sizes at 32 bits and have no entry.
struct VideoMode {
    int width;
    int height;
    int depth;

    bool operator==(const VideoMode&) const = default;
};

// The stored mode's index: the size must match as a pair, and only a depth
// of exactly 32 counts as 32-bit.
int ResolutionIndexOf(int width, int height, int depth);

// The mode to store for a list selection; anything outside 0..7 (no
// selection) gives 640 x 480 x 16.
VideoMode VideoModeOf(int resolutionIndex);
