#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vantorel {

// How far a long step has got, for a front end that shows a share: `done`
// units (bytes of the input) of `total` (0 while the total is unknown, as for
// a pipe). The loop writes it, the progress callback reads it, both on the
// loop's thread.
struct ProgressShare {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// A throttled progress hook. Long loops call Tick() once per iteration; the
// callback runs at most every `interval` (a few times per second), so that a
// window can repaint or a terminal can show progress without slowing the
// loop down. The callback receives no arguments: the caller knows what runs.
class Progress {
public:
    using Callback = std::function<void()>;

    Progress() = default;
    explicit Progress(Callback cb, std::chrono::milliseconds interval = std::chrono::milliseconds(150))
        : mCallback(std::move(cb)), mInterval(interval) {}

    void SetCallback(Callback cb) { mCallback = std::move(cb); }
    // Where Note() writes; none by default.
    void SetShare(ProgressShare* share) { mShare = share; }

    // Cheap: two stores, and nothing without a share to write to.
    void Note(std::uint64_t done, std::uint64_t total) {
        if (!mShare) return;
        mShare->done = done;
        mShare->total = total;
    }

    // Cheap: reads the clock only every 4096 calls.
    void Tick() {
        if (!mCallback) return;
        if ((++mCount & 0xFFF) != 0) return;
        Poll();
    }

    // Reads the clock now and runs the callback when the interval has passed.
    void Poll() {
        if (!mCallback) return;
        auto now = std::chrono::steady_clock::now();
        if (now - mLast >= mInterval) {
            mLast = now;
            mCallback();
        }
    }

private:
    Callback mCallback;
    ProgressShare* mShare = nullptr;
    std::chrono::milliseconds mInterval{150};
    std::chrono::steady_clock::time_point mLast{};
    std::uint32_t mCount = 0;
};

}  // namespace vantorel
