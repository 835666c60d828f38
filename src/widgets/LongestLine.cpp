/*
 * Measures lines across pieces by keeping every position as an offset into the whole text, so a
 * line split over several pieces is measured as one line.
 */
#include "LongestLine.h"

#include <cstring>

namespace vantorel {

void LongestLine::Add(std::string_view piece) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    for (const char* p = begin; p < end;) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) break;
        const std::size_t lineEnd = mBytes + static_cast<std::size_t>(nl - begin);
        // Strictly greater, so of lines with equal length the earliest is kept: for "abc\nxyz\n"
        // the longest stays at start 0 with length 3.
        if (lineEnd - mLineStart > mLongestLength) {
            mLongestLength = lineEnd - mLineStart;
            mLongestStart = mLineStart;
        }
        mLineStart = lineEnd + 1;
        p = nl + 1;
    }
    mBytes += piece.size();
}

std::size_t LongestLine::Start() const { return mBytes - mLineStart > mLongestLength ? mLineStart : mLongestStart; }

std::size_t LongestLine::Length() const {
    return mBytes - mLineStart > mLongestLength ? mBytes - mLineStart : mLongestLength;
}

}  // namespace vantorel
