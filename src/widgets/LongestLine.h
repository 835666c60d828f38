#pragma once

#include <cstddef>
#include <string_view>

namespace vantorel {

// Finds the longest line of a text that arrives piece by piece: where it
// starts and how many bytes it has, its line end not counted. A last line
// without a line end counts as a line. Copyable, so that one thread can
// measure pieces and hand each piece on together with the measure so far.
class LongestLine {
public:
    // Measures the lines of the next piece of the text.
    void Add(std::string_view piece);

    // The bytes measured so far.
    std::size_t Bytes() const { return mBytes; }
    // The longest line so far, the line still open at the end included.
    std::size_t Start() const;
    std::size_t Length() const;

private:
    std::size_t mBytes = 0;
    std::size_t mLineStart = 0;  // where the line still open at the end starts
    std::size_t mLongestStart = 0;
    std::size_t mLongestLength = 0;
};

}  // namespace vantorel
