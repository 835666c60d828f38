#pragma once

#include "TextOps.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace vantorel {

// A text in one buffer with a movable gap, for scanners that cut many pieces
// out of a long text from left to right. The logical text is
// buf[0, w) + buf[r, n); erasing at or after the previous cut only moves the
// bytes in between, so a left-to-right pass costs time linear in the text.
class GapText {
public:
    explicit GapText(std::string& buf) : mBuf(buf), mW(buf.size()), mR(buf.size()) {}

    std::size_t size() const { return mW + (mBuf.size() - mR); }

    char at(std::size_t i) const { return i < mW ? mBuf[i] : mBuf[mR + (i - mW)]; }

    // First occurrence of `p` at or after logical position `from` (0-based)
    // that ends at or before `limit`, letter case ignored; npos when none.
    std::size_t find(std::string_view p, std::size_t from, std::size_t limit = text::npos) const {
        const std::size_t m = p.size();
        const std::size_t n = std::min(size(), limit);
        if (m == 0 || from >= n || n - from < m) return text::npos;
        if (from < mW) {
            std::string_view pre(mBuf.data(), std::min(mW, n));
            std::size_t hit = text::FindCI(pre, p, from);
            if (hit != text::npos) return hit;
            // Matches that straddle the gap.
            std::size_t s = mW >= m ? mW - m + 1 : 0;
            if (s < from) s = from;
            for (; s < mW && s + m <= n; ++s) {
                std::size_t i = 0;
                while (i < m && text::Lower(at(s + i)) == text::Lower(p[i])) ++i;
                if (i == m) return s;
            }
        }
        if (n <= mW) return text::npos;
        std::string_view post(mBuf.data() + mR, n - mW);
        std::size_t start = from > mW ? from - mW : 0;
        std::size_t hit = text::FindCI(post, p, start);
        return hit == text::npos ? text::npos : hit + mW;
    }

    std::string substr(std::size_t pos, std::size_t len) const {
        std::string out;
        out.reserve(len);
        std::size_t end = pos + len;
        if (pos < mW) out.append(mBuf, pos, std::min(end, mW) - pos);
        if (end > mW) {
            std::size_t s = pos > mW ? pos - mW : 0;
            out.append(mBuf, mR + s, end - mW - s);
        }
        return out;
    }

    void erase(std::size_t pos, std::size_t len) {
        moveGap(pos);
        mR += len;
    }

    // Closes the gap; the buffer then holds exactly the logical text.
    void finish() {
        moveGap(size());
        mBuf.resize(mW);
        mR = mW;
    }

private:
    void moveGap(std::size_t pos) {
        if (pos < mW) {
            std::size_t k = mW - pos;
            std::memmove(&mBuf[mR - k], &mBuf[pos], k);
            mW = pos;
            mR -= k;
        } else if (pos > mW) {
            std::size_t k = pos - mW;
            std::memmove(&mBuf[mW], &mBuf[mR], k);
            mW += k;
            mR += k;
        }
    }

    std::string& mBuf;
    std::size_t mW;
    std::size_t mR;
};

} // namespace vantorel
