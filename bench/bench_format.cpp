// packBlock, unpackBlock and decodeRecording beside the bare library calls on the same data.
//
//   bench_format [google benchmark flags]   (needs ImageMagick's convert for the test frame;
//                                            ZAQ_BENCH_SCREEN names another screen picture)
//   bench_format --peak-decode FILE         peak memory of readFileBytes + decodeRecording
//
// The frame is the 1080p benchmark screen as a JPEG of quality 75; the recording holds 600 such
// frames. After the timings the program measures the peak memory of decoding that recording in a
// fresh process of its own, so that nothing of the timing runs counts.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"

extern char** environ;

namespace {

using zaq::Bytes;

// The material, EncodeRecording and the count check in DecodeRecording all use this number, but
// the 600 in the recording's file name and in the comment on `joined` is written out by hand and
// must be changed along with it.
constexpr int recordingFrames = 600;

const std::string workFolder = (std::filesystem::temp_directory_path() / "zaq-bench-format").string();
// Built from workFolder, so it must stay below it: globals in one source file are initialised in
// the order they are defined.
const std::string recordingPath = workFolder + "/600-frames.zaq";

struct Material {
    Bytes frame;      // JPEG bytes
    Bytes packed;     // packBlock(frame)
    Bytes joined;     // 600 packed frames joined
    Bytes recording;  // encodeRecording of them
};

// Built once, on the first call, and then shared read-only by every benchmark. A failed conversion
// or write throws, so no timing runs on partial data.
const Material& material()
{
    static const Material m = [] {
        Material m;
        std::filesystem::create_directories(workFolder);
        const std::string jpeg = workFolder + "/screen-q75.jpg";
        const char* screen = std::getenv("ZAQ_BENCH_SCREEN");
        const std::string png = screen ? screen : zaq::bench::benchScreen("screen-1920x1080.png");
        const std::string command = "convert '" + png + "' -quality 75 '" + jpeg + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("cannot make the JPEG frame: " + command);
        }
        m.frame = zaq::readFileBytes(jpeg);
        m.packed = zaq::packBlock(m.frame);
        zaq::FrameList list;
        for (int i = 0; i < recordingFrames; ++i) {
            // The same packed frame is appended each time, so the packing cost is paid once and
            // the recording's frames are identical.
            list.append(zaq::ByteView(m.packed));
        }
        m.joined = zaq::joinFrames(list);
        m.recording = zaq::encodeRecording(list);
        if (!zaq::writeFileBytes(recordingPath, m.recording)) {
            throw std::runtime_error("cannot write " + recordingPath);
        }
        std::printf("frame %zu bytes, packed %zu; recording of %d frames: joined %zu, file %zu bytes\n",
                    m.frame.size(), m.packed.size(), recordingFrames, m.joined.size(),
                    m.recording.size());
        return m;
    }();
    return m;
}

// The bare one-call compressions, each with its own buffer as a caller would make it.
Bytes bareLibdeflate(const Bytes& data)
{
    // Level 6 here and in bareCompress2, so the two libraries are compared at the same setting.
    // Allocating and freeing the compressor on each call is part of the measured time.
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound is the worst case for this input size, so the compression cannot run out of room;
    // the second resize trims the buffer to the bytes written.
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Bytes bareCompress2(const Bytes& data)
{
    // Goes in as the buffer's capacity and comes back from compress2 as the compressed length,
    // which the resize below relies on.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 6) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

void PackFrame(benchmark::State& state)
{
    for (auto _ : state) {
        // DoNotOptimize keeps the compiler from dropping a result nobody reads. The material
        // already exists by now, so calling material() here only returns a reference.
        benchmark::DoNotOptimize(zaq::packBlock(material().frame));
    }
}
void PackFrameBareLibdeflate(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareLibdeflate(material().frame));
    }
}
void PackFrameBareZlibCompress2(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareCompress2(material().frame));
    }
}
void UnpackFrame(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(zaq::unpackBlock(material().packed));
    }
}
void UnpackFrameBareUncompress(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(zaq::bench::bareInflateBlock(material().packed));
    }
}
void EncodeRecording(benchmark::State& state)
{
    // The list is filled before the timed loop, so only encodeRecording is measured.
    zaq::FrameList list;
    for (int i = 0; i < recordingFrames; ++i) {
        list.append(zaq::ByteView(material().packed));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(zaq::encodeRecording(list));
    }
}
void EncodeRecordingBareLibdeflateOfJoined(benchmark::State& state)
{
    for (auto _ : state) {
        // The frames were joined beforehand, so this times the compression alone.
        benchmark::DoNotOptimize(bareLibdeflate(material().joined));
    }
}
void DecodeRecording(benchmark::State& state)
{
    for (auto _ : state) {
        // The list lives for one iteration, so destroying it is timed as well.
        const zaq::FrameList list = zaq::decodeRecording(material().recording);
        if (list.count() != recordingFrames) {
            state.SkipWithError("wrong frame count");
        }
    }
}
void DecodeRecordingBareUncompress(benchmark::State& state)
{
    for (auto _ : state) {
        // Inflates only the recording's outer block and does not split it into frames.
        benchmark::DoNotOptimize(zaq::bench::bareInflateBlock(material().recording));
    }
}

// The steadiest figure on a shared machine (see Spread), shown beside the median.
double minimum(const std::vector<double>& times)
{
    return zaq::bench::spreadOf(times).min;
}
// Expands without a final semicolon, which each use supplies. The library hands `minimum` one time
// per repetition, here 15, and only the aggregates are printed.
#define FRAME_BENCH(f)                                                                            \
    BENCHMARK(f)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ComputeStatistics("min", minimum) \
        ->ReportAggregatesOnly(true)
// Fewer repetitions and milliseconds, since each iteration handles a whole recording.
#define FILE_BENCH(f)                                                                            \
    BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(7)->ComputeStatistics("min", minimum) \
        ->ReportAggregatesOnly(true)
FRAME_BENCH(PackFrame);
FRAME_BENCH(PackFrameBareLibdeflate);
FRAME_BENCH(PackFrameBareZlibCompress2);
FRAME_BENCH(UnpackFrame);
FRAME_BENCH(UnpackFrameBareUncompress);
FILE_BENCH(EncodeRecording);
FILE_BENCH(EncodeRecordingBareLibdeflateOfJoined);
FILE_BENCH(DecodeRecording);
FILE_BENCH(DecodeRecordingBareUncompress);

// The peak is a high-water mark that never falls, so this needs a process that has done nothing
// big before. `file` and `list` are both still alive when it is read.
int peakDecode(const std::string& path)
{
    const long before = zaq::bench::peakResidentKiB();
    const Bytes file = zaq::readFileBytes(path);
    const zaq::FrameList list = zaq::decodeRecording(file);
    const long peak = zaq::bench::peakResidentKiB();
    const double size = double(file.size());
    std::printf("decodeRecording of %s: %zu bytes, %zu frames\n", path.c_str(), file.size(), list.count());
    // For example, a 50 MiB file with 10240 KiB before and a peak of 112640 KiB prints 110.0 MiB
    // (2.20x), and 100.0 MiB (2.00x) above the start.
    std::printf("  peak RSS %.1f MiB (%.2fx file size); above the %.1f MiB at start: %.1f MiB (%.2fx)\n",
                peak / 1024.0, peak * 1024.0 / size, before / 1024.0, (peak - before) / 1024.0,
                (peak - before) * 1024.0 / size);
    return list.count() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Tested before the benchmark library sees the arguments and before material() is called, so
    // the child process neither builds the data nor runs timings.
    if (argc == 3 && std::strcmp(argv[1], "--peak-decode") == 0) {
        return peakDecode(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    // Called here so that building the data falls outside the timings, and so that the recording
    // file exists for the child even when a filter selects no benchmark.
    material();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The memory measure runs in a new process, so nothing of the timings counts.
    char self[] = "/proc/self/exe";
    char flag[] = "--peak-decode";
    std::string path = recordingPath;
    char* args[] = {self, flag, path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) {
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's exit code becomes this program's, so a decode that yields no frames fails the
    // whole run; a child ended by a signal counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
