#pragma once
// What zaqtool's convert and pack share: the capture's encoder settings.

namespace zaq::tool {

// The recorder's capture settings: quality 75 until changed, smoothing 30, optimized coding.
inline constexpr int captureQuality = 75;
inline constexpr int captureSmoothing = 30;

}  // namespace zaq::tool
