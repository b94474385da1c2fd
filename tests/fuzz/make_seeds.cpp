// Writes the decompression bombs (tests/support/hostile_recordings.h) into the fuzzers' seed
// folders: the recordings for decode_recording, their bomb frames for unpack_block. Made at build
// time, so that no large file is stored.
#include <cstdio>
#include <string>

#include "format/file_bytes.h"
#include "format/recording_reader.h"
#include "tests/support/hostile_recordings.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds RECORDING-FOLDER BLOCK-FOLDER\n");
        return 2;
    }
    const std::string recordings = argv[1];
    const std::string blocks = argv[2];
    for (const zaq::test::HostileRecording& hostile : zaq::test::hostileRecordings()) {
        if (!zaq::writeFileBytes(recordings + "/bomb-" + hostile.name, hostile.file)) {
            return 1;
        }
        // Its first frame, as a block of its own.
        zaq::RecordingReader reader{zaq::ByteView(hostile.file)};
        if (const std::optional<zaq::Bytes> frame = reader.nextFrame(); frame && !frame->empty()) {
            if (!zaq::writeFileBytes(blocks + "/bomb-" + hostile.name, *frame)) {
                return 1;
            }
        }
    }
    return 0;
}
