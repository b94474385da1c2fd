#pragma once
// One zlib stream (header 78 9C, 32 KiB window) written to a sink piece by piece as its bytes are
// fed, so memory stays small whatever the length.
//
// Bytes given to feed are deflated at level 6 (memory level 8). Bytes given to store go into
// stored blocks at the speed of a copy: for data that deflate cannot shrink (entropy-coded, such
// as a packed JPEG), where level 6 would spend a core searching for matches only to emit stored
// blocks itself. A run of deflated bytes never refers back across stored bytes: each run starts
// afresh and ends with a sync flush, so the stored blocks that follow begin on a byte. The
// Adler-32 of the whole is libdeflate's (vectorised). Any reader inflates the result as one
// stream.
//
// With more than one thread, a long run of deflated bytes is cut into large chunks deflated at the
// same time, as parallel compressors do: each chunk is primed with the 32 KiB before it as its
// dictionary and ended with a sync flush (the last one finished).
//
// A writer belongs to one thread; its helper threads are its own.
#include <cstdint>
#include <functional>
#include <memory>

#include "format/bytes.h"

namespace zaq {

// Cores worth using for a deflate: those the machine has, up to 4.
unsigned defaultDeflateThreads();

class ZlibStreamWriter {
public:
    // Takes each piece of the stream in order; false stops the writer.
    using Sink = std::function<bool(ByteView)>;

    ZlibStreamWriter(Sink sink, unsigned threads);
    ~ZlibStreamWriter();
    ZlibStreamWriter(const ZlibStreamWriter&) = delete;
    ZlibStreamWriter& operator=(const ZlibStreamWriter&) = delete;

    // Adds bytes to the stream, deflated; false once the sink has refused a piece or deflate failed
    // (out of memory), and from then on.
    bool feed(ByteView bytes);
    // Adds bytes to the stream in stored blocks; false as for feed.
    bool store(ByteView bytes);
    // Ends the stream and hands out the rest; false as for feed.
    bool finish();

private:
    struct Impl;
    struct Serial;
    struct Parallel;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zaq
