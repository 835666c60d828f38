#include "CodeFeed.h"

#include "TWorksheet.h"

#include <utility>

namespace vantorel {

CodeFeed::CodeFeed(const TWorksheet& sheet) : mSlots(kSlots) {
    for (std::size_t i = 0; i < kSlots; ++i) mFree.push_back(i);
    mWriter = std::thread([this, &sheet] { Write(sheet); });
}

CodeFeed::~CodeFeed() {
    {
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mChanged.notify_all();
    mWriter.join();
}

void CodeFeed::Write(const TWorksheet& sheet) {
    try {
        const std::size_t size = sheet.SourceCodeSize();
        {
            std::lock_guard lock(mMutex);
            mSize = size;
        }
        mChanged.notify_all();
        sheet.WriteSourceCode([this](std::string_view piece) { Hand(piece); });
        {
            std::lock_guard lock(mMutex);
            mWritten = true;
        }
    } catch (const Stopped&) {
        return;
    } catch (...) {
        std::lock_guard lock(mMutex);
        mFailure = std::current_exception();
    }
    mChanged.notify_all();
}

void CodeFeed::Hand(std::string_view piece) {
    std::size_t slot;
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return mStop || !mFree.empty(); });
        if (mStop) throw Stopped{};
        slot = mFree.back();
        mFree.pop_back();
    }
    // The copy and the measure are made outside the lock, while the window
    // takes in the pieces before this one.
    Slot& s = mSlots[slot];
    s.bytes.assign(piece);
    mLines.Add(piece);
    s.lines = mLines;
    {
        std::lock_guard lock(mMutex);
        mReady.push_back(slot);
    }
    mChanged.notify_all();
}

void CodeFeed::RethrowFailure() {
    if (mFailure) std::rethrow_exception(std::exchange(mFailure, nullptr));
}

std::optional<std::size_t> CodeFeed::Size(std::chrono::milliseconds wait) {
    std::unique_lock lock(mMutex);
    mChanged.wait_for(lock, wait, [this] { return mSize || mFailure; });
    RethrowFailure();
    return mSize;
}

CodeFeed::Status CodeFeed::Next(Piece& piece, std::chrono::milliseconds wait) {
    std::unique_lock lock(mMutex);
    if (mTaken) {
        mFree.push_back(*mTaken);
        mTaken.reset();
        mChanged.notify_all();
    }
    mChanged.wait_for(lock, wait, [this] { return !mReady.empty() || mWritten || mFailure; });
    RethrowFailure();
    if (mReady.empty()) return mWritten ? Status::Done : Status::Waiting;
    mTaken = mReady.front();
    mReady.erase(mReady.begin());
    const Slot& s = mSlots[*mTaken];
    piece = {s.bytes, &s.lines};
    return Status::Piece;
}

}  // namespace vantorel
