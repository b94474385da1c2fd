#include "tests/tools/video_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace zaq::test
