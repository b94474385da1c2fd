#pragma once
// What zaqtool's convert and pack share: the capture's encoder settings and the wording of
// convertToJpeg's result codes.
#include <string>
#include <string_view>

namespace zaq::tool {

// The recorder's capture settings: quality 75 until changed, smoothing 30, optimized coding.
inline constexpr int captureQuality = 75;
inline constexpr int captureSmoothing = 30;

// Reports a failed convertToJpeg, naming the file at fault and giving the code in brackets:
// "zaqtool: convert: notes.txt: not a picture this tool reads (-3)".
void reportConversionError(std::string_view command, int code, const std::string& source,
                           const std::string& target);

}  // namespace zaq::tool
