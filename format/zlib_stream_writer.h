#pragma once
// One zlib stream (level 6, 32 KiB window, memory level 8) written to a sink piece by piece as its
// bytes are fed, so memory stays small whatever the length.
//
// With one thread it is plain incremental deflate. With more, the input is cut into large chunks
// deflated at the same time, as parallel compressors do: each chunk is primed with the 32 KiB
// before it as its dictionary and ended with a sync flush (the last one finished), and the
// Adler-32 of the whole is combined from the chunks'. The result is still one valid zlib stream
// that any reader inflates.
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

    // Adds bytes to the stream; false once the sink has refused a piece or deflate failed (out of
    // memory), and from then on.
    bool feed(ByteView bytes);
    // Ends the stream and hands out the rest; false as for feed.
    bool finish();

private:
    struct Impl;
    struct Serial;
    struct Parallel;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zaq
