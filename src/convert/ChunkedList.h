#pragma once

#include "LargeMemory.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace vantorel {

// An append-only list of plain records kept in large fixed-size chunks:
// growing never copies records (as a doubling vector would, needing twice
// the memory for a moment), and each chunk can use huge pages.
template <class T, std::size_t ChunkBytes = (4u << 20)>
class ChunkedList {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>,
                  "records are copied into raw chunks");

public:
    static constexpr std::size_t kPerChunk = ChunkBytes / sizeof(T);

    ChunkedList() = default;
    ChunkedList(ChunkedList&& other) noexcept { *this = std::move(other); }
    ChunkedList& operator=(ChunkedList&& other) noexcept {
        if (this != &other) {
            mChunks = std::move(other.mChunks);
            mSize = other.mSize;
            mTail = other.mTail;
            mFree = other.mFree;
            other.clear();
        }
        return *this;
    }

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

    T& operator[](std::size_t i) { return ChunkAt(i / kPerChunk)[i % kPerChunk]; }
    const T& operator[](std::size_t i) const { return ChunkAt(i / kPerChunk)[i % kPerChunk]; }
    T& back() { return (*this)[mSize - 1]; }
    const T& back() const { return (*this)[mSize - 1]; }

    void push_back(const T& value) {
        if (mFree == 0) {
            // Raw memory, advised before anything touches it.
            Chunk chunk(static_cast<T*>(::operator new(kPerChunk * sizeof(T))));
            AdviseHugePages(chunk.get(), kPerChunk * sizeof(T));
            mTail = chunk.get();
            mFree = kPerChunk;
            mChunks.push_back(std::move(chunk));
        }
        ::new (mTail) T(value);
        ++mTail;
        --mFree;
        ++mSize;
    }

    void clear() {
        mChunks.clear();
        mSize = 0;
        mTail = nullptr;
        mFree = 0;
    }

    // Calls f(records, count) for each chunk's part of the list, in order.
    template <class F>
    void forEachRun(F&& f) const {
        for (std::size_t c = 0, left = mSize; left > 0; ++c) {
            const std::size_t k = left < kPerChunk ? left : kPerChunk;
            f(static_cast<const T*>(ChunkAt(c)), k);
            left -= k;
        }
    }

private:
    struct Free {
        void operator()(T* p) const { ::operator delete(p); }
    };
    using Chunk = std::unique_ptr<T, Free>;
    T* ChunkAt(std::size_t c) const { return mChunks[c].get(); }

    std::vector<Chunk> mChunks;
    std::size_t mSize = 0;
    T* mTail = nullptr;     // where the next record goes
    std::size_t mFree = 0;  // records the last chunk still has room for
};

}  // namespace vantorel
