// Opening a recording of any length, and the player's answers to clicks while a hostile frame
// decodes, each beside the bare work in the same run.
//
//   bench_opening [gigabytes]            (default 2.1)
//   bench_opening --player FILE          the player opening FILE, in a process of its own
//   bench_opening --clicks FILE          clicks on the player playing FILE, in a process of its own
//
// The recording (in $TMPDIR/zaq-bench-opening, removed at the end) holds 1080p JPEG frames of the
// benchmark screen at the recorder's settings, packed as the tick packs them and saved by the
// recorder's writer (writeRecordingFile) from a list of slices of the one frame. Compared:
//  - cat: `cat FILE > /dev/null`, the file in the page cache (hot), the floor of any reader;
//  - bare: reading the file in 1 MiB chunks and inflating its stream with zlib, output dropped;
//    for zaqtool info, which unpacks every frame to check it, also that plus zlib's inflate of
//    every frame;
//  - RecordingReader handing out every frame; zaqtool info (rows to /dev/null): time, peak RSS;
//  - the player (offscreen): frame 1 shown at the first tick, the time the file takes to read
//    while it plays, the peak memory;
//  - clicks: the Pause button clicked every 50 ms while the player plays 100-scan progressive
//    JPEGs of 4096 × 4096 (a 2 KB file); the time from each click's posting to its handler.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "canvas/picture_canvas.h"
#include "encoder/frame_image_encoding.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "format/recording_reader.h"
#include "player/control_window.h"
#include "player/player_window.h"
#include "tests/support/pictures.h"

extern char** environ;

namespace {

using zaq::Bytes;
namespace fs = std::filesystem;

const fs::path workFolder = fs::temp_directory_path() / "zaq-bench-opening";

struct Recording {
    std::string path;
    Bytes frame;  // the one frame, packed, that it holds
    std::uint64_t frames = 0;
};

// A recording of at least `bytes` bytes of one 1080p frame repeated.
Recording makeRecording(double bytes)
{
    fs::create_directories(workFolder);
    const std::string jpegPath = (workFolder / "frame.jpg").string();
    if (zaq::convertToJpeg(zaq::bench::benchScreen("screen-1920x1080.png"), jpegPath, 0, 75, true, 30) != 1) {
        throw std::runtime_error("cannot encode the benchmark screen");
    }
    Recording recording{(workFolder / "long.zaq").string(), zaq::packPictureBlock(zaq::readFileBytes(jpegPath))};
    recording.frames = std::uint64_t(bytes / double(recording.frame.size() + zaq::FrameSeparator.size())) + 1;
    const auto frame = std::make_shared<const Bytes>(recording.frame);
    zaq::FrameList list;
    for (std::uint64_t i = 0; i < recording.frames; ++i) {
        list.appendSlice(frame, 0, frame->size());
    }
    std::error_code error;
    if (!zaq::writeRecordingFile(recording.path, list, error)) {
        throw std::runtime_error("cannot save the recording: " + error.message());
    }
    std::printf("recording: %llu frames of %zu bytes packed, file %.2f GB\n",
                static_cast<unsigned long long>(recording.frames), recording.frame.size(),
                double(fs::file_size(recording.path)) / 1e9);
    return recording;
}

// What any reader has to do: read the file and inflate its stream.
std::uint64_t bareReadAndInflate(const std::string& path)
{
    zaq::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Bytes input(1 << 20), output(256 << 10);
    z_stream zs{};
    inflateInit(&zs);
    std::uint64_t produced = 0;
    bool header = true;
    for (;;) {
        ssize_t n = ::read(file.get(), input.data(), input.size());
        if (n <= 0) {
            break;
        }
        std::size_t skip = header ? zaq::PackedBlockHeaderSize : 0;
        header = false;
        zs.next_in = input.data() + skip;
        zs.avail_in = uInt(std::size_t(n) - skip);
        while (zs.avail_in > 0) {
            zs.next_out = output.data();
            zs.avail_out = uInt(output.size());
            const int result = inflate(&zs, Z_NO_FLUSH);
            produced += output.size() - zs.avail_out;
            if (result == Z_STREAM_END) {
                inflateEnd(&zs);
                return produced;
            }
            if (result != Z_OK) {
                throw std::runtime_error("bare inflate failed");
            }
        }
    }
    inflateEnd(&zs);
    throw std::runtime_error("bare inflate: the stream does not end");
}

// The bare work of listing the frames with what they unpack to: zlib's inflate of every frame
// (`frame` inflated `count` times; the file holds only copies of it). Add the bare read.
void bareInflateFrames(const Bytes& frame, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        zaq::bench::bareInflateBlock(frame);
    }
}

struct ChildRun {
    double seconds = 0;
    long peakKiB = 0;
};

// The peak resident size of a running process (VmHWM), or -1 once it has ended.
long peakResidentKiBOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Runs a program to its end. Its peak memory is its own VmHWM, sampled every millisecond until it
// ends (a high-water mark, so only growth in its last millisecond could be missed): getrusage's
// ru_maxrss of a spawned child starts from the peak of the process that spawned it.
ChildRun runChild(std::vector<std::string> arguments, const std::string& stdoutPath = "")
{
    std::fflush(stdout);
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY, 0);
    }
    pid_t pid = 0;
    const auto start = zaq::bench::Clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    int status = 0;
    for (;;) {
        // Sampled before asking whether it has ended: an ended process has no memory to show.
        run.peakKiB = std::max(run.peakKiB, peakResidentKiBOf(pid));
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            break;
        }
        ::usleep(1000);
    }
    run.seconds = zaq::bench::msSince(start) / 1000;
    return run;
}

// Runs the event loop until `condition` holds, sleeping while there is nothing to do (as the
// player's own loop does): a loop that polls would take a core from the workers it waits for. The
// condition changes only in handlers (ticks, arrivals, decoded frames).
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// In a process of its own: the player opening `path` as from its command line, playing.
int playerOpening(const std::string& path)
{
    const auto start = zaq::bench::Clock::now();
    zaq::PlayerWindow window({path});
    window.resize(1920, 1050);
    window.show();
    const double shownMs = zaq::bench::msSince(start);
    auto* canvas = window.findChild<zaq::PictureCanvas*>(QStringLiteral("画板1"));
    waitUntil([&] { return window.state().frameIndex >= 1; });
    const double firstTickMs = zaq::bench::msSince(start);
    const bool frameOneShown = !canvas->picture().empty();
    waitUntil([&] { return !window.reading(); });
    const double readMs = zaq::bench::msSince(start);
    std::printf("player: window shown after %.0f ms; first tick after %.0f ms with frame 1 %s; file read"
                " while playing after %.1f s (%zu frames, frame %d shown by then); peak memory %.0f MB\n",
                shownMs, firstTickMs, frameOneShown ? "painted" : "NOT painted", readMs / 1000,
                window.state().frameList.count(), window.state().frameIndex,
                zaq::bench::peakResidentKiB() / 1024.0);
    return 0;
}

// In a process of its own: clicks on Pause every 50 ms while the player plays `path`.
int playerClicks(const std::string& path)
{
    zaq::PlayerWindow window({path});
    window.resize(1280, 720);
    window.show();
    QPushButton* pause = window.controlWindow()->按钮3;
    std::vector<double> answers;
    zaq::bench::Clock::time_point posted;
    QObject::connect(pause, &QPushButton::clicked, [&] { answers.push_back(zaq::bench::msSince(posted)); });
    waitUntil([&] { return window.state().frameIndex >= 1; });  // the first hostile frame decodes now
    for (int i = 0; i < 40; ++i) {
        posted = zaq::bench::Clock::now();
        QMetaObject::invokeMethod(pause, &QPushButton::click, Qt::QueuedConnection);
        const std::size_t before = answers.size();
        waitUntil([&] { return answers.size() > before; });
        QTest::qWait(50);
    }
    const zaq::bench::Spread spread = zaq::bench::spreadOf(answers);
    std::printf("clicks during 100-scan frames (%zu clicks): answered in median %.2f ms, 90th percentile"
                " %.2f ms, worst %.2f ms (goal <= 100 ms)\n",
                answers.size(), spread.median, spread.high, *std::max_element(answers.begin(), answers.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "--player" || mode == "--clicks") && argc == 3) {
        zaq::keepFreedFrameMemory();  // as zaqplay's main does
        QApplication application(argc, argv);
        return mode == "--player" ? playerOpening(argv[2]) : playerClicks(argv[2]);
    }
    const double gigabytes = argc > 1 ? std::stod(argv[1]) : 2.1;
    std::printf("bench_opening on a shared machine (load average, see uptime); times are wall times\n");
    const Recording recording = makeRecording(gigabytes * 1e9);

    // Bare and ours in turn, twice, so that both see the file in the page cache alike.
    for (int round = 1; round <= 2; ++round) {
        const double cat = zaq::bench::timeMs([&] {
            if (std::system(("cat '" + recording.path + "' > /dev/null").c_str()) != 0) {
                throw std::runtime_error("cat failed");
            }
        });
        std::uint64_t produced = 0;
        const double bare = zaq::bench::timeMs([&] { produced = bareReadAndInflate(recording.path); });
        const double bareFrames = zaq::bench::timeMs([&] { bareInflateFrames(recording.frame, recording.frames); });
        std::size_t frames = 0;
        const double reader = zaq::bench::timeMs([&] {
            zaq::RecordingReader reading(recording.path);
            while (reading.nextFrame()) {
                ++frames;
            }
            if (reading.failed()) {
                throw std::runtime_error(reading.errorText());
            }
        });
        const ChildRun info = runChild({ZAQTOOL, "info", recording.path}, "/dev/null");
        std::printf("round %d: cat %.2f s; bare read+inflate %.2f s (%.2f GB out); RecordingReader %.2f s"
                    " (%zu frames) = %.2fx bare, %.2fx cat\n",
                    round, cat / 1000, bare / 1000, double(produced) / 1e9, reader / 1000, frames, reader / bare,
                    reader / cat);
        std::printf("  zaqtool info %.2f s, peak %.0f MB (goal <= 100 MB) = %.2fx cat (goal <= 1.5x), %.2fx bare"
                    " read+inflate; bare read+inflate and zlib inflate of every frame %.2f s: %.2fx\n",
                    info.seconds, info.peakKiB / 1024.0, info.seconds * 1000 / cat, info.seconds * 1000 / bare,
                    (bare + bareFrames) / 1000, info.seconds * 1000 / (bare + bareFrames));
    }
    const ChildRun player = runChild({"/proc/self/exe", "--player", recording.path});
    std::printf("player process: %.1f s in all, peak %.0f MB (goal <= 300 MB)\n", player.seconds,
                player.peakKiB / 1024.0);

    zaq::FrameList hostile;
    const Bytes scans = zaq::test::manyScanJpeg(1, 4096);  // 127 scans
    for (int i = 0; i < 20; ++i) {
        hostile.append(zaq::packBlock(scans));
    }
    const std::string hostilePath = (workFolder / "scans.zaq").string();
    const Bytes hostileFile = zaq::encodeRecording(hostile);
    zaq::writeFileBytes(hostilePath, hostileFile);
    std::printf("hostile recording: 20 frames of a %zu-byte JPEG, file %zu bytes; one decode takes %.0f ms\n",
                scans.size(), hostileFile.size(),
                zaq::bench::timeMs([&] { zaq::test::jpegFacts(scans); }));
    runChild({"/proc/self/exe", "--clicks", hostilePath});

    fs::remove_all(workFolder);
    return 0;
}
