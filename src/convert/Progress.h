#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vantorel {

// A throttled progress hook. Long loops call tick() once per iteration; the
// callback runs at most every `interval` (a few times per second), so that a
// window can repaint or a terminal can show progress without slowing the
// loop down. The callback receives no arguments: the caller knows what runs.
class Progress {
public:
    using Callback = std::function<void()>;

    Progress() = default;
    explicit Progress(Callback cb, std::chrono::milliseconds interval = std::chrono::milliseconds(150))
        : mCallback(std::move(cb)), mInterval(interval) {}

    void setCallback(Callback cb) { mCallback = std::move(cb); }
    void setInterval(std::chrono::milliseconds interval) { mInterval = interval; }
    bool active() const { return static_cast<bool>(mCallback); }

    // Cheap: reads the clock only every 4096 calls.
    void tick() {
        if (!mCallback) return;
        if ((++mCount & 0xFFF) != 0) return;
        poll();
    }

    // Reads the clock now and runs the callback when the interval has passed.
    void poll() {
        if (!mCallback) return;
        auto now = std::chrono::steady_clock::now();
        if (now - mLast >= mInterval) {
            mLast = now;
            mCallback();
        }
    }

private:
    Callback mCallback;
    std::chrono::milliseconds mInterval{150};
    std::chrono::steady_clock::time_point mLast{};
    std::uint32_t mCount = 0;
};

} // namespace vantorel
