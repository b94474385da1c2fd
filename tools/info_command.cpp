// zaqtool info [--json] FILE: one row per frame, then the count.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/commands.h"
#include "tools/frame_reports.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "info";

std::string cell(const std::optional<std::uint32_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

template <typename Number>
std::string jsonValue(const std::optional<Number>& value)
{
    return value ? std::to_string(*value) : "null";
}

void printRow(const std::string& index, const std::string& packed, const std::string& picture,
              std::string_view kind, const std::string& width, const std::string& height,
              const std::string& components)
{
    std::printf("%7s %12s %12s  %-10.*s %6s %6s %10s\n", index.c_str(), packed.c_str(),
                picture.c_str(), int(kind.size()), kind.data(), width.c_str(), height.c_str(),
                components.c_str());
}

void printHeader()
{
    printRow("frame", "packed_bytes", "picture_bytes", "kind", "width", "height", "components");
}

// One row of the JSON listing, laid out as nlohmann's dump(2) lays out {"frames": [...]}. Made by
// hand: every value is a number, null or a kind name of plain letters, and millions of rows must
// not cost a document each.
void printJsonRow(std::size_t index, const FrameReport& report, bool unpacked)
{
    const std::optional<std::uint32_t>& width = report.geometry.width;
    const std::optional<std::uint32_t>& height = report.geometry.height;
    const std::optional<std::uint32_t>& components = report.geometry.components;
    const std::string_view kind = frameKindName(report);
    std::printf("    {\n      \"index\": %zu,\n      \"packed_bytes\": %llu,\n"
                "      \"picture_bytes\": %s,\n      \"kind\": \"%.*s\",\n      \"width\": %s,\n"
                "      \"height\": %s,\n      \"components\": %s\n    }",
                index, static_cast<unsigned long long>(report.packedBytes),
                jsonValue(unpacked ? std::optional<std::uint64_t>(report.pictureBytes) : std::nullopt).c_str(),
                int(kind.size()), kind.data(), jsonValue(width).c_str(), jsonValue(height).c_str(),
                jsonValue(components).c_str());
}

// Frames unpacked on every core while the next ones are read: each frame read is handed to the
// examining threads, and its row is printed, in the frames' order, once its report is done.
// Frames in flight are bounded in number and bytes. Threads: add and finish belong to the
// caller's thread, which alone prints.
class ParallelExamination {
public:
    using Print = std::function<void(const StoredFrame&, const FrameReport&)>;

    explicit ParallelExamination(Print print) : print_(std::move(print))
    {
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        mostInFlight_ = 2 * threads + 2;
        for (unsigned i = 0; i < threads; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    }

    ~ParallelExamination()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workAvailable_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    void add(StoredFrame& frame)
    {
        // A small frame with none in flight before it is quicker looked at here than handed over:
        // millions of empty frames go by without a thread switch each.
        constexpr std::size_t smallFrame = 64 << 10;
        if (frame.bytes.size() <= smallFrame && frame.length <= smallFrame) {
            bool idle = false;
            {
                const std::lock_guard lock(mutex_);
                idle = inFlight_.empty();
            }
            if (idle) {
                print_(frame, examineFrame(frame.bytes, frame.length, PictureKept::Header));
                return;
            }
        }
        auto item = std::make_shared<Item>();
        item->frame = std::move(frame);
        {
            std::unique_lock lock(mutex_);
            inFlight_.push_back(item);
            inFlightBytes_ += item->frame.bytes.size();
            waiting_.push_back(item);
        }
        workAvailable_.notify_one();
        printDone(false);
    }

    void finish() { printDone(true); }

private:
    struct Item {
        StoredFrame frame;
        FrameReport report;
        std::exception_ptr failure;
        bool done = false;
    };

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            workAvailable_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;
            }
            const std::shared_ptr<Item> item = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            try {
                // Only the picture's header is kept: a frame of any size costs a megabyte at most.
                item->report = examineFrame(item->frame.bytes, item->frame.length, PictureKept::Header);
            } catch (...) {
                item->failure = std::current_exception();  // thrown again on the printing thread
            }
            lock.lock();
            item->done = true;
            itemDone_.notify_all();
        }
    }

    // Prints the finished rows at the front; waits for the front while too much is in flight, or
    // for everything when `all`.
    void printDone(bool all)
    {
        constexpr std::uint64_t mostBytes = std::uint64_t(64) << 20;
        for (;;) {
            std::shared_ptr<Item> front;
            {
                std::unique_lock lock(mutex_);
                if (inFlight_.empty()) {
                    return;
                }
                const bool mustWait = all || inFlight_.size() > mostInFlight_ || inFlightBytes_ > mostBytes;
                if (!inFlight_.front()->done && !mustWait) {
                    return;
                }
                itemDone_.wait(lock, [this] { return inFlight_.front()->done; });
                front = std::move(inFlight_.front());
                inFlight_.pop_front();
                inFlightBytes_ -= front->frame.bytes.size();
            }
            if (front->failure) {
                std::rethrow_exception(front->failure);
            }
            print_(front->frame, front->report);
        }
    }

    const Print print_;
    std::size_t mostInFlight_ = 0;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable itemDone_;
    std::deque<std::shared_ptr<Item>> inFlight_;  // in the frames' order; guarded by mutex_
    std::uint64_t inFlightBytes_ = 0;             // guarded by mutex_
    std::deque<std::shared_ptr<Item>> waiting_;   // not yet taken by a worker; guarded by mutex_
    bool stopping_ = false;                       // guarded by mutex_
};

int runInfo(const std::string& path, bool json)
{
    // Rows are printed as the frames are read, so memory holds a few frames and one row whatever
    // the number of frames; the header and the JSON opening wait for the first frame, so a file
    // that turns out unreadable before it prints nothing.
    std::size_t count = 0;
    ParallelExamination examination([&](const StoredFrame& frame, const FrameReport& report) {
        const bool unpacked = report.state == FrameReport::State::Picture ||
                              report.state == FrameReport::State::Empty;
        if (json) {
            std::fputs(count == 0 ? "{\n  \"frames\": [\n" : ",\n", stdout);
            printJsonRow(frame.position, report, unpacked);
        } else {
            if (count == 0) {
                printHeader();
            }
            printRow(std::to_string(frame.position), std::to_string(report.packedBytes),
                     unpacked ? std::to_string(report.pictureBytes) : "-", frameKindName(report),
                     cell(report.geometry.width), cell(report.geometry.height),
                     cell(report.geometry.components));
        }
        ++count;
    });
    const bool read = readFrames(command, path, [&](StoredFrame& frame) { examination.add(frame); });
    examination.finish();  // the rows of every frame handed out, also before a failure
    if (!read) {
        return 1;
    }
    if (json) {
        std::fputs(count == 0 ? "{\n  \"frames\": []\n}\n" : "\n  ]\n}\n", stdout);
    } else {
        if (count == 0) {
            printHeader();
        }
        std::cout << count << (count == 1 ? " frame\n" : " frames\n");
    }
    return finishOutput(command);
}

}  // namespace

Runner addInfoCommand(CLI::App& app)
{
    CLI::App* info = app.add_subcommand(command, "List the frames of a recording");
    info->footer("One row per frame: position, packed size, picture size, picture kind (jpeg, bmp, "
                 "gif, icon, cursor, pcx, unknown; empty, unreadable or too-large for frames without a "
                 "picture, too-large meaning beyond any picture a reader shows), "
                 "width, height and colour components from the picture's header ('-' where "
                 "unknown), then the count. A file that is not a readable recording is an error.");
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    info->add_option("FILE", *path, "Recording file (.zaq)")->required();
    info->add_flag("--json", *json, "Print one JSON object {\"frames\": [...]} instead of rows");
    return [path, json] { return runInfo(*path, *json); };
}

}  // namespace zaq::tool
