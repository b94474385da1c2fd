#pragma once
// RecordingLoader: reads a recording on a worker thread with RecordingReader and hands its frames
// to the user-interface thread as they come, so that opening never waits for the file. Starting
// another reading abandons the one before at once: the worker stops within one step, and nothing
// it read is handed out any more. The user-interface thread makes the calls and receives the
// signal; the worker touches only the inbox.
//
// The worker writes the frames to an unlinked store on disk (see frame_store.h) as it reads them
// and hands out only their places, so the player's memory stays flat whatever the recording's
// length; where no store can be had they come in memory.
#include <QObject>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "format/frame_list.h"

namespace zaq {

class RecordingLoader : public QObject {
    Q_OBJECT
public:
    explicit RecordingLoader(QObject* parent = nullptr);
    ~RecordingLoader() override;

    // Starts reading `path`; whatever was being read before is abandoned.
    void start(const std::string& path);

    struct Arrivals {
        FrameList frames;  // in order, after those taken before; their bytes in the reading's store
        bool ended = false;         // the reading is over: every frame was handed out...
        bool failed = false;        // ...or the file is no sound recording (then drop them all)
    };
    // What arrived since the last call.
    Arrivals take();
    // Whether the reading has not been taken as ended yet.
    bool reading() const { return reading_; }

signals:
    // Frames or the end arrived; posted to the user-interface thread once until take().
    void arrived();

private:
    void read(std::stop_token stop, std::string path, unsigned generation);
    void stopReading();

    std::mutex mutex_;
    Arrivals inbox_;
    unsigned generation_ = 0;  // guarded by mutex_: the reading whose frames the inbox takes
    bool signalled_ = false;   // guarded by mutex_
    bool reading_ = false;     // user-interface thread
    std::jthread worker_;
};

}  // namespace zaq
