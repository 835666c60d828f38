#include "Utf16Decoder.h"

#include "Utf8.h"

namespace vantorel {

namespace {
constexpr unsigned kReplacement = 0xFFFD;
}  // namespace

Utf16Decoder::Order Utf16Decoder::Detect(const char* p, std::size_t n) {
    if (n < 2) return Order::None;
    const auto a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    if (a == 0xFF && b == 0xFE) return Order::LittleEndian;
    if (a == 0xFE && b == 0xFF) return Order::BigEndian;
    return Order::None;
}

void Utf16Decoder::Unit(unsigned u, std::string& out) {
    if (!mMarkSkipped) {
        mMarkSkipped = true;
        if (u == 0xFEFF) return;
    }
    if (mHigh != 0) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
            AppendUtf8(0x10000 + ((mHigh - 0xD800) << 10) + (u - 0xDC00), out);
            mHigh = 0;
            return;
        }
        AppendUtf8(kReplacement, out);
        mHigh = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF)
        mHigh = u;
    else if (u >= 0xDC00 && u <= 0xDFFF)
        AppendUtf8(kReplacement, out);
    else
        AppendUtf8(u, out);
}

void Utf16Decoder::Feed(const char* p, std::size_t n, std::string& out) {
    std::size_t i = 0;
    if (mHaveByte && n > 0) {
        const auto b = static_cast<unsigned char>(p[0]);
        Unit(mBigEndian ? (mByte << 8) | b : (b << 8) | mByte, out);
        mHaveByte = false;
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        const auto a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(p[i + 1]);
        // ASCII, the bulk of a workbook, goes straight through.
        const unsigned u = mBigEndian ? (a << 8) | b : (b << 8) | a;
        if (u < 0x80 && mHigh == 0 && mMarkSkipped)
            out += static_cast<char>(u);
        else
            Unit(u, out);
    }
    if (i < n) {
        mByte = static_cast<unsigned char>(p[i]);
        mHaveByte = true;
    }
}

void Utf16Decoder::Finish(std::string& out) {
    if (mHigh != 0 || mHaveByte) AppendUtf8(kReplacement, out);
    mHigh = 0;
    mHaveByte = false;
}

bool Utf16Decoder::DecodeInPlace(std::string& text) {
    const Order order = Detect(text.data(), text.size());
    if (order == Order::None) return false;
    Utf16Decoder decoder(order);
    std::string out;
    out.reserve(text.size());
    decoder.Feed(text.data(), text.size(), out);
    decoder.Finish(out);
    text = std::move(out);
    return true;
}

}  // namespace vantorel
