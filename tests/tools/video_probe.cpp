#include "tests/tools/video_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/tool_run.h"

namespace zaq::test {

Probe probe(const std::string& video)
{
    const auto result = runProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                               "stream=codec_name,width,height,nb_read_frames:format=duration",
                                               "-of", "json", video});
    EXPECT_EQ(result.status, 0) << result.err;
    if (result.status != 0) {
        return {};
    }
    const nlohmann::json j = nlohmann::json::parse(result.out);
    const nlohmann::json& stream = j.at("streams").at(0);
    return {stream.at("codec_name"), stream.at("width"), stream.at("height"),
            std::stoi(stream.at("nb_read_frames").get<std::string>()),
            std::stod(j.at("format").at("duration").get<std::string>())};
}

Timing timing(const std::string& video)
{
    const auto listed = runProgram("ffprobe", {"-v", "error", "-show_entries", "stream=r_frame_rate:packet=dts_time,pts_time,size",
                                               "-of", "json", video});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const auto decoded = runProgram("ffmpeg", {"-nostdin", "-v", "warning", "-i", video, "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    if (listed.status != 0) {
        return {};
    }
    const nlohmann::json j = nlohmann::json::parse(listed.out);
    // This ffmpeg's JPEG decoder says "EOI missing, emulating" of some sound JPEGs (those whose
    // coded data ends in the byte 7F before the end marker); a copy keeps the recorder's JPEGs as
    // they are, so that line tells nothing of the video.
    std::string warnings;
    std::istringstream lines(decoded.out + decoded.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] EOI missing, emulating") == std::string::npos) {
            warnings += line + "\n";
        }
    }
    Timing timing{j.at("streams").at(0).at("r_frame_rate"), {}, warnings};
    for (const nlohmann::json& packet : j.at("packets")) {
        EXPECT_TRUE(packet.contains("dts_time")) << packet.dump();
        timing.decodeTimes.push_back(std::stod(packet.value("dts_time", "nan")));
    }
    return timing;
}

}  // namespace zaq::test
