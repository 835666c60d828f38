#pragma once

#include <cstddef>
#include <string>

namespace vantorel {

// Turns UTF-16 text that starts with a byte-order mark into UTF-8, fed in
// pieces of any size. The mark itself is dropped; unpaired surrogates and a
// lone last byte become U+FFFD.
class Utf16Decoder {
public:
    enum class Order { None, LittleEndian, BigEndian };

    // The byte order that the first bytes of a text announce, or None.
    static Order Detect(const char* p, std::size_t n);

    explicit Utf16Decoder(Order order) : mBigEndian(order == Order::BigEndian) {}

    // Appends the UTF-8 form of the next piece to `out`. The first piece
    // starts with the byte-order mark.
    void Feed(const char* p, std::size_t n, std::string& out);
    // Appends what a cut piece left open.
    void Finish(std::string& out);

    // Decodes a whole text in place when it starts with a UTF-16 mark.
    // Returns true when it did.
    static bool DecodeInPlace(std::string& text);

private:
    void Unit(unsigned u, std::string& out);

    bool mBigEndian;
    bool mMarkSkipped = false;
    bool mHaveByte = false;
    unsigned char mByte = 0;
    unsigned mHigh = 0;  // a high surrogate waiting for its partner
};

}  // namespace vantorel
