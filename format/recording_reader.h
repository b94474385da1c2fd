#pragma once
// RecordingReader: the frames of a recording file, one at a time, as the file is read.
//
// The file is read in chunks and its one packed block inflated step by step (stored blocks
// copied at the speed of a copy); each frame is handed
// out as soon as the separator after it (or the end of the stream) is found, cut by the same rules
// as splitFrames (a frame holding the separator bytes by chance comes out in two pieces). Memory
// is bounded by the largest frame handed out, never by the file: a frame longer than
// `mostFrameBytes` is counted but not kept, and handed out empty with frameTooLarge() set.
//
// The stated length is judged as unpackBlock judges it, in 64 bits: the stream must end at a
// length of at most twice the field, or at 4 GiB or more with the field holding it modulo 2^32.
// A field of 0 is the empty recording: nothing is inflated. Since that judgement, like the
// stream's checksum, comes only at the end, frames handed out before a failure are not yet known
// to be sound: callers that need an all-or-nothing answer collect them and drop them on failure
// (decodeRecording does).
//
// Threading: a reader belongs to one thread at a time (it may be made on one thread and used on
// another). Only the stop_token given at construction may be triggered from any thread: the
// reader then ends within one chunk, with outcome() Cancelled.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "format/bytes.h"
#include "format/file_bytes.h"

namespace zaq {

// Frames of hundreds of kilobytes are read, used and dropped one after another. glibc maps such
// blocks afresh, or gives the top of its heap back to the system, as soon as they are freed, and
// every frame then pays for faulting its pages in again (about 20 µs a page on a virtual machine).
// Called at the start of a program's main, this keeps freed room (up to 64 MiB, blocks up to
// 32 MiB) for the next frames. Process-wide.
void keepFreedFrameMemory();

class RecordingReader {
public:
    enum class Outcome {
        Reading,       // nextFrame() has not yet given nullopt
        Complete,      // every frame was handed out: the file is a sound recording
        Unreadable,    // the file cannot be opened or read (errorText() says why)
        NotRecording,  // empty, or not beginning with a packed block header
        Damaged,       // the packed data cannot be unpacked, or unpacks to an unacceptable length
        CutOff,        // the file ends before its packed data does
        Cancelled,     // the stop token was triggered
    };

    static constexpr std::uint64_t noFrameLimit = ~std::uint64_t(0);

    // Reads the file at `path`; only a regular file is read (a pipe or a device could hang or
    // never end). Opening happens here; its failure shows at the first nextFrame().
    explicit RecordingReader(const std::string& path, std::uint64_t mostFrameBytes = noFrameLimit,
                             std::stop_token stop = {});
    // Reads a recording held in memory; `file` must outlive the reader.
    explicit RecordingReader(ByteView file, std::uint64_t mostFrameBytes = noFrameLimit,
                             std::stop_token stop = {});
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // The next frame as stored (a packed block, normally), or nullopt at the end of the recording
    // or on failure; outcome() then tells which. Never throws; running out of memory for a frame
    // counts as Unreadable.
    std::optional<Bytes> nextFrame();

    // The stored length of the frame last handed out; more than its bytes when it was too large.
    std::uint64_t frameLength() const { return frameLength_; }
    // Whether the frame last handed out was longer than mostFrameBytes (and so given empty).
    bool frameTooLarge() const { return frameTooLarge_; }

    Outcome outcome() const { return ready_.empty() ? outcome_ : Outcome::Reading; }
    // Whether reading ended in anything but Complete (Cancelled included).
    bool failed() const { return outcome_ != Outcome::Reading && outcome_ != Outcome::Complete; }
    // Why reading failed, for messages: "cannot read: …", "not a recording: …",
    // "damaged recording: …"; empty while reading or after a complete read.
    const std::string& errorText() const { return errorText_; }

    // Progress: bytes of the file read so far, and the file's size when reading began (0 when not
    // known).
    std::uint64_t bytesRead() const { return bytesRead_; }
    std::uint64_t fileSize() const { return fileSize_; }

private:
    struct Frame {
        Bytes bytes;
        std::uint64_t length = 0;
    };

    void start();
    // Up to `count` bytes of the file into `into`, as the reads come; fewer at its end or on error.
    std::size_t readExactly(std::uint8_t* into, std::size_t count);
    bool fillInput();
    void inflateStep();
    bool beginStoredBlock();
    void copyStored();
    void endStream();
    bool lengthStillAcceptable() const;
    void takeOutput(const std::uint8_t* data, std::size_t size);
    void appendToFrame(const std::uint8_t* data, std::size_t size);
    void endFrame();
    void finish(Outcome outcome, std::string text = {});

    FileDescriptor file_{-1};
    ByteView memory_;
    std::uint64_t mostFrameBytes_;
    std::stop_token stop_;

    Outcome outcome_ = Outcome::Reading;
    std::string errorText_;
    std::error_code openError_;
    bool started_ = false;
    bool endOfFile_ = false;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t fileSize_ = 0;

    // The stream: its stated length, what inflate has taken and given so far.
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::uint32_t stated_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t adler_ = 1;  // of what it gave
    Bytes input_;          // read from the file, not yet inflated (file sources only)
    ByteView pendingInput_;
    Bytes output_;         // one chunk of inflated bytes

    // Stored blocks that begin on a byte are copied from the input here, not through inflate (a
    // saved recording is mostly stored blocks of packed frames).
    bool atBlockStart_ = true;  // the next block's header is not read yet
    bool onByte_ = true;        // and it begins on a byte
    std::size_t storedLeft_ = 0;
    bool storedLast_ = false;
    // The end of what was copied since inflate last ran, which its window must take before a
    // compressed block: the last bytes as views of the input, made copies only before the input
    // they show is read over (once a chunk), and those copies.
    std::deque<ByteView> windowViews_;
    std::size_t windowViewBytes_ = 0;
    Bytes window_;
    void keepWindowViews();

    // The frame being gathered: its bytes (while within the limit), its length, and its last
    // bytes (up to 7), where a separator split between two chunks begins.
    Bytes frame_;
    std::uint64_t gathered_ = 0;
    std::uint8_t tail_[7] = {};
    std::size_t tailSize_ = 0;
    std::deque<Frame> ready_;

    std::uint64_t frameLength_ = 0;
    bool frameTooLarge_ = false;
};

}  // namespace zaq
