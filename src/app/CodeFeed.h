#pragma once

#include "LongestLine.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel {

class TWorksheet;

// Writes a worksheet's code on a thread of its own and hands it over piece
// by piece, so that the window takes in one piece while the next one is
// being written. The code's size comes first (the source area makes room
// for the whole text at once), then the code. Each piece comes with the
// measure of its lines, taken on the writing thread as well.
//
// The worksheet must stay unchanged while the feed lives, and its progress
// callback must be empty: the writer runs on the feed's thread, where no
// window may be touched. At most a few pieces wait at a time, so the feed
// holds little memory however large the code.
class CodeFeed {
public:
    explicit CodeFeed(const TWorksheet& sheet);
    // Stops the writing thread if it is still writing, and waits for it (a
    // count of the size still under way runs to its end first).
    ~CodeFeed();
    CodeFeed(const CodeFeed&) = delete;
    CodeFeed& operator=(const CodeFeed&) = delete;

    // The code's size in bytes, once it is known; waits at most `wait`.
    // Rethrows what the writer failed with.
    std::optional<std::size_t> Size(std::chrono::milliseconds wait);

    struct Piece {
        std::string_view bytes;
        const LongestLine* lines = nullptr;  // covers the code up to the end of `bytes`
    };
    enum class Status { Piece, Waiting, Done };
    // The next piece, waiting at most `wait` for it: Piece (valid until the
    // next call), Waiting (none yet) or Done (the whole code was handed over).
    // Rethrows what the writer failed with.
    Status Next(Piece& piece, std::chrono::milliseconds wait);

private:
    struct Slot {
        std::string bytes;
        LongestLine lines;
    };
    struct Stopped {};  // ends the writer early, when the feed goes first

    void Write(const TWorksheet& sheet);
    void Hand(std::string_view piece);
    void RethrowFailure();

    static constexpr std::size_t kSlots = 4;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Slot> mSlots;
    std::vector<std::size_t> mFree;     // slots the writer may fill
    std::vector<std::size_t> mReady;    // filled slots, oldest first
    std::optional<std::size_t> mTaken;  // the slot handed out last
    std::optional<std::size_t> mSize;
    bool mWritten = false;
    bool mStop = false;
    std::exception_ptr mFailure;
    LongestLine mLines;  // the writer's own measure
    std::thread mWriter;
};

}  // namespace vantorel
