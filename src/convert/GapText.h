#pragma once

#include "TextOps.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace vantorel {

// A text in one buffer with a movable gap, for scanners that cut many pieces
// out of a long text from left to right. The logical text is
// buf[base, w) + buf[r, n); erasing at or after the previous cut only moves
// the bytes in between, so a left-to-right pass costs time linear in the
// text.
class GapText {
public:
    // The text buf[base, n).
    explicit GapText(std::string& buf, std::size_t base = 0) : mBuf(buf), mBase(base), mW(buf.size()), mR(buf.size()) {}

    std::size_t size() const { return Front() + (mBuf.size() - mR); }

    char at(std::size_t i) const { return i < Front() ? mBuf[mBase + i] : mBuf[mR + (i - Front())]; }

    // First occurrence of `p` at or after logical position `from` (0-based)
    // that ends at or before `limit`, letter case ignored; npos when none.
    std::size_t find(std::string_view p, std::size_t from, std::size_t limit = text::npos) const {
        const std::size_t m = p.size();
        const std::size_t n = std::min(size(), limit);
        const std::size_t front = Front();
        if (m == 0 || from >= n || n - from < m) return text::npos;
        if (from < front) {
            std::string_view pre(mBuf.data() + mBase, std::min(front, n));
            std::size_t hit = text::FindCI(pre, p, from);
            if (hit != text::npos) return hit;
            // Matches that straddle the gap.
            std::size_t s = front >= m ? front - m + 1 : 0;
            if (s < from) s = from;
            for (; s < front && s + m <= n; ++s) {
                std::size_t i = 0;
                while (i < m && text::Lower(at(s + i)) == text::Lower(p[i])) ++i;
                if (i == m) return s;
            }
        }
        if (n <= front) return text::npos;
        std::string_view post(mBuf.data() + mR, n - front);
        std::size_t start = from > front ? from - front : 0;
        std::size_t hit = text::FindCI(post, p, start);
        return hit == text::npos ? text::npos : hit + front;
    }

    std::string substr(std::size_t pos, std::size_t len) const {
        std::string out;
        out.reserve(len);
        const std::size_t front = Front();
        std::size_t end = pos + len;
        if (pos < front) out.append(mBuf, mBase + pos, std::min(end, front) - pos);
        if (end > front) {
            std::size_t s = pos > front ? pos - front : 0;
            out.append(mBuf, mR + s, end - front - s);
        }
        return out;
    }

    void erase(std::size_t pos, std::size_t len) {
        moveGap(pos);
        mR += len;
    }

    // Closes the gap by moving the shorter side; the buffer then holds the
    // logical text from the returned position to its end.
    std::size_t finish() {
        const std::size_t front = Front();
        if (mR > mW && front < mBuf.size() - mR) {
            std::memmove(&mBuf[mR - front], &mBuf[mBase], front);
            mBase = mR - front;
            mW = mR;
        } else {
            moveGap(size());
            mBuf.resize(mW);
            mR = mW;
        }
        return mBase;
    }

private:
    std::size_t Front() const { return mW - mBase; }

    void moveGap(std::size_t pos) {
        const std::size_t to = mBase + pos;  // where the gap starts afterwards
        if (to < mW) {
            std::size_t k = mW - to;
            std::memmove(&mBuf[mR - k], &mBuf[to], k);
            mW = to;
            mR -= k;
        } else if (to > mW) {
            std::size_t k = to - mW;
            std::memmove(&mBuf[mW], &mBuf[mR], k);
            mW += k;
            mR += k;
        }
    }

    std::string& mBuf;
    std::size_t mBase;
    std::size_t mW;
    std::size_t mR;
};

}  // namespace vantorel
