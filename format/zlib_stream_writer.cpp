#include "format/zlib_stream_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zaq {
namespace {

constexpr int kLevel = 6;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kWindow = 32768;
// Large enough that priming each chunk with its dictionary costs little, small enough that the
// chunks in flight hold a few MB.
constexpr std::size_t kChunk = std::size_t(1) << 20;
constexpr std::size_t kOutputPiece = std::size_t(256) << 10;
// The most one stored block holds (its length field has 16 bits).
constexpr std::size_t kStoredMost = 65535;

// zlib's own type for lengths fed in one call.
constexpr std::size_t kMostPerCall = 1u << 30;

}  // namespace

unsigned defaultDeflateThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// The stream's frame (header, stored blocks, checksum) around runs of deflated bytes, which the
// serial and the parallel writer deflate each in their own way.
struct ZlibStreamWriter::Impl {
    explicit Impl(Sink sink) : sink(std::move(sink)) { stored.reserve(kStoredMost); }
    virtual ~Impl() = default;

    // Deflates `bytes` as part of the open run, opening one (afresh, without history) if none is.
    virtual bool deflateRun(ByteView bytes) = 0;
    // Ends the open run and hands out all of it: with a sync flush, or as the stream's final block
    // when `last`.
    virtual bool endRun(bool last) = 0;

    bool put(ByteView bytes)
    {
        failed = failed || (!bytes.empty() && !sink(bytes));
        return !failed;
    }

    bool start()
    {
        if (!headerWritten) {
            headerWritten = true;
            const std::uint8_t header[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
            return put(header);
        }
        return !failed;
    }

    bool putStoredBlock(ByteView bytes, bool last)
    {
        const std::size_t n = bytes.size();
        const std::uint8_t header[5] = {std::uint8_t(last ? 1 : 0), std::uint8_t(n), std::uint8_t(n >> 8),
                                        std::uint8_t(~n), std::uint8_t(~n >> 8)};
        return put(header) && put(bytes);
    }

    // The gathered stored bytes as a block; an empty final block when there are none and `last`.
    bool flushStored(bool last)
    {
        if (stored.empty() && !last) {
            return !failed;
        }
        const bool ok = putStoredBlock(stored, last);
        stored.clear();
        return ok;
    }

    bool feed(ByteView bytes)
    {
        if (!start() || !flushStored(false)) {
            return false;
        }
        if (bytes.empty()) {
            return true;
        }
        adler = libdeflate_adler32(adler, bytes.data(), bytes.size());
        runOpen = true;
        failed = failed || !deflateRun(bytes);
        return !failed;
    }

    bool store(ByteView bytes)
    {
        if (!start()) {
            return false;
        }
        if (bytes.empty()) {
            return true;
        }
        if (runOpen) {
            runOpen = false;
            if (!endRun(false)) {
                failed = true;
                return false;
            }
        }
        adler = libdeflate_adler32(adler, bytes.data(), bytes.size());
        // Whole blocks straight from the caller's bytes; only the ends are gathered.
        while (!bytes.empty()) {
            if (stored.empty() && bytes.size() >= kStoredMost) {
                if (!putStoredBlock(bytes.first(kStoredMost), false)) {
                    return false;
                }
                bytes = bytes.subspan(kStoredMost);
                continue;
            }
            const std::size_t n = std::min(bytes.size(), kStoredMost - stored.size());
            stored.insert(stored.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            bytes = bytes.subspan(n);
            if (stored.size() == kStoredMost && !flushStored(false)) {
                return false;
            }
        }
        return true;
    }

    bool finish()
    {
        if (!start()) {
            return false;
        }
        if (runOpen) {
            runOpen = false;
            failed = failed || !endRun(true);
        } else {
            flushStored(true);
        }
        const std::uint8_t trailer[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                                         std::uint8_t(adler >> 8), std::uint8_t(adler)};
        return !failed && put(trailer);
    }

    Sink sink;
    bool failed = false;
    bool headerWritten = false;
    bool runOpen = false;
    std::uint32_t adler = 1;  // of every byte fed or stored so far
    Bytes stored;             // stored bytes not yet in a block
};

// Plain incremental raw deflate on the caller's thread.
struct ZlibStreamWriter::Serial : ZlibStreamWriter::Impl {
    explicit Serial(Sink sink) : Impl(std::move(sink)), out(kOutputPiece)
    {
        if (deflateInit2(&stream, kLevel, Z_DEFLATED, -15, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Serial() override { deflateEnd(&stream); }

    bool run(ByteView bytes, int flush)
    {
        std::size_t done = 0;
        do {
            const std::size_t n = std::min(bytes.size() - done, kMostPerCall);
            stream.next_in = const_cast<Bytef*>(bytes.data() + done);
            stream.avail_in = uInt(n);
            done += n;
            const int mode = done == bytes.size() ? flush : Z_NO_FLUSH;
            int result;
            do {
                stream.next_out = out.data();
                stream.avail_out = uInt(out.size());
                result = deflate(&stream, mode);
                if (result == Z_STREAM_ERROR || !put(ByteView(out).first(out.size() - stream.avail_out))) {
                    return false;
                }
            } while (stream.avail_out == 0 || (mode == Z_FINISH && result != Z_STREAM_END));
        } while (done < bytes.size());
        return true;
    }

    bool deflateRun(ByteView bytes) override
    {
        if (!inRun) {
            inRun = true;
            if (deflateReset(&stream) != Z_OK) {
                return false;
            }
        }
        return run(bytes, Z_NO_FLUSH);
    }

    bool endRun(bool last) override
    {
        inRun = false;
        return run({}, last ? Z_FINISH : Z_SYNC_FLUSH);
    }

    z_stream stream{};
    Bytes out;
    bool inRun = false;
};

// Chunks of a run deflated by helper threads, written in order by the caller's thread.
struct ZlibStreamWriter::Parallel : ZlibStreamWriter::Impl {
    struct Job {
        Bytes input;
        Bytes dictionary;
        bool last = false;
        Bytes output;
        bool done = false;
        bool ok = false;
    };

    Parallel(Sink sink, unsigned threads) : Impl(std::move(sink)), mostInFlight(threads + 2)
    {
        // Whatever may throw comes before the helpers start: the destructor joins them.
        chunk.reserve(kChunk);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                helpers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (helpers.empty()) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }

    ~Parallel() override
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        workAvailable.notify_all();
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }

    static bool deflateChunk(z_stream& stream, Job& job)
    {
        if (deflateReset(&stream) != Z_OK ||
            (!job.dictionary.empty() &&
             deflateSetDictionary(&stream, job.dictionary.data(), uInt(job.dictionary.size())) != Z_OK)) {
            return false;
        }
        job.output.resize(deflateBound(&stream, uLong(job.input.size())) + 64);
        stream.next_in = job.input.data();
        stream.avail_in = uInt(job.input.size());
        stream.next_out = job.output.data();
        stream.avail_out = uInt(job.output.size());
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                return false;
            }
            if (stream.avail_out != 0 && (!job.last || result == Z_STREAM_END)) {
                break;
            }
            // Rare: more output than the bound allowed for; give it more room.
            const std::size_t used = job.output.size() - stream.avail_out;
            job.output.resize(job.output.size() + kOutputPiece);
            stream.next_out = job.output.data() + used;
            stream.avail_out = uInt(job.output.size() - used);
        }
        job.output.resize(job.output.size() - stream.avail_out);
        Bytes().swap(job.input);
        Bytes().swap(job.dictionary);
        return true;
    }

    void work()
    {
        z_stream stream{};
        // Raw deflate: the zlib header and trailer are the writer's, written once.
        const bool ready =
            deflateInit2(&stream, kLevel, Z_DEFLATED, -15, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
        std::unique_lock lock(mutex);
        for (;;) {
            workAvailable.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty()) {
                break;
            }
            std::shared_ptr<Job> job = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            bool ok = false;
            try {
                ok = ready && deflateChunk(stream, *job);
            } catch (const std::bad_alloc&) {
            }
            lock.lock();
            job->ok = ok;
            job->done = true;
            jobDone.notify_all();
        }
        if (ready) {
            deflateEnd(&stream);
        }
    }

    // Writes the oldest jobs until at most `keep` are in flight.
    bool writeDone(std::size_t keep)
    {
        while (inOrder.size() > keep) {
            std::shared_ptr<Job> job = inOrder.front();
            {
                std::unique_lock lock(mutex);
                jobDone.wait(lock, [&] { return job->done; });
            }
            inOrder.pop_front();
            if (!job->ok || !put(job->output)) {
                failed = true;
            }
        }
        return !failed;
    }

    // Hands the gathered chunk to the helpers; the next chunk of the run is primed with its end.
    bool submit(bool last)
    {
        auto job = std::make_shared<Job>();
        job->dictionary = std::move(dictionary);
        job->last = last;
        job->input = std::move(chunk);
        const std::size_t tail = std::min(kWindow, job->input.size());
        dictionary.assign(job->input.end() - std::ptrdiff_t(tail), job->input.end());
        chunk = Bytes();
        chunk.reserve(kChunk);
        inOrder.push_back(job);
        {
            const std::lock_guard lock(mutex);
            pending.push_back(job);
        }
        workAvailable.notify_one();
        return writeDone(last ? 0 : mostInFlight);
    }

    bool deflateRun(ByteView bytes) override
    {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kChunk - chunk.size());
            chunk.insert(chunk.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            bytes = bytes.subspan(n);
            if (chunk.size() == kChunk && !submit(false)) {
                return false;
            }
        }
        return true;
    }

    bool endRun(bool last) override
    {
        // Every chunk already handed out ends with a sync flush: a run that ends on a chunk's end
        // needs no more unless it ends the stream.
        const bool ok = (chunk.empty() && !last) || submit(last);
        dictionary.clear();
        return writeDone(0) && ok;
    }

    const std::size_t mostInFlight;
    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable jobDone;
    std::deque<std::shared_ptr<Job>> pending;  // guarded by mutex
    bool stopping = false;                     // guarded by mutex

    std::deque<std::shared_ptr<Job>> inOrder;  // the caller's: submitted, not yet written
    Bytes chunk;
    Bytes dictionary;
};

ZlibStreamWriter::ZlibStreamWriter(Sink sink, unsigned threads)
{
    if (threads > 1) {
        try {
            impl_ = std::make_unique<Parallel>(sink, threads);
            return;
        } catch (const std::system_error&) {
            // No helper thread could start: deflate on this thread alone.
        }
    }
    impl_ = std::make_unique<Serial>(std::move(sink));
}

ZlibStreamWriter::~ZlibStreamWriter() = default;

bool ZlibStreamWriter::feed(ByteView bytes)
{
    return impl_->feed(bytes);
}

bool ZlibStreamWriter::store(ByteView bytes)
{
    return impl_->store(bytes);
}

bool ZlibStreamWriter::finish()
{
    return impl_->finish();
}

}  // namespace zaq
