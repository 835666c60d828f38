#include "CharsetDecoder.h"

#include "TextOps.h"

#include <cerrno>
#include <iconv.h>

namespace vantorel {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kDeclOpen = "<?xml";
constexpr std::string_view kEncoding = "encoding";
constexpr std::size_t kDeclLook = 512;

iconv_t Handle(void* h) { return static_cast<iconv_t>(h); }
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> CharsetDecoder::DeclaredEncoding(std::string_view head) {
    head = head.substr(0, kDeclLook);
    if (head.substr(0, kUtf8Mark.size()) == kUtf8Mark) head.remove_prefix(kUtf8Mark.size());
    if (!text::StartsWithCI(head, kDeclOpen)) return std::nullopt;
    const std::size_t end = head.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view decl = head.substr(0, end);
    const std::size_t at = text::FindCI(decl, kEncoding);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t p = at + kEncoding.size();
    while (p < decl.size() && IsBlank(decl[p])) ++p;
    if (p >= decl.size() || decl[p] != '=') return std::nullopt;
    ++p;
    while (p < decl.size() && IsBlank(decl[p])) ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::nullopt;
    const char quote = decl[p];
    const std::size_t close = decl.find(quote, p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = decl.substr(p + 1, close - p - 1);
    for (std::string_view same : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
        if (text::EqualCI(name, same)) return std::nullopt;
    return std::string(name);
}

bool CharsetDecoder::Open(const std::string& encoding, std::string& error) {
    mEncoding = encoding;
    iconv_t h = iconv_open("UTF-8", encoding.c_str());
    if (h == kClosed) {
        // Names written with a hyphen that iconv knows without ("Latin-1").
        std::string bare;
        for (char c : encoding)
            if (c != '-' && c != '_') bare += c;
        h = iconv_open("UTF-8", bare.c_str());
    }
    if (h == kClosed) {
        error = "the text encoding '" + encoding + "' that the workbook declares is not known";
        return false;
    }
    mHandle = h;
    return true;
}

CharsetDecoder::~CharsetDecoder() {
    if (Handle(mHandle) != kClosed) iconv_close(Handle(mHandle));
}

bool CharsetDecoder::Feed(const char* p, std::size_t n, std::string& out, std::string& error) {
    std::string joined;
    if (!mCarry.empty()) {
        joined = mCarry;
        joined.append(p, n);
        mCarry.clear();
        p = joined.data();
        n = joined.size();
    }
    char* in = const_cast<char*>(p);
    std::size_t left = n;
    while (left > 0) {
        const std::size_t at = out.size();
        out.resize(at + left * 4 + 16);
        char* dst = out.data() + at;
        std::size_t room = out.size() - at;
        const std::size_t r = iconv(Handle(mHandle), &in, &left, &dst, &room);
        out.resize(static_cast<std::size_t>(dst - out.data()));
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) {
            // A character cut by the end of the piece: kept for the next.
            mCarry.assign(in, left);
            break;
        }
        error = "the workbook's text is not valid " + mEncoding + ", the encoding it declares";
        return false;
    }
    return true;
}

bool CharsetDecoder::Finish(std::string& error) const {
    if (mCarry.empty()) return true;
    error = "the workbook's text ends inside a character of " + mEncoding + ", the encoding it declares";
    return false;
}

bool CharsetDecoder::DecodeInPlace(std::string& text, std::string& error) {
    const std::optional<std::string> encoding = DeclaredEncoding(text);
    if (!encoding) return true;
    CharsetDecoder decoder;
    std::string out;
    if (!decoder.Open(*encoding, error) || !decoder.Feed(text.data(), text.size(), out, error) ||
        !decoder.Finish(error))
        return false;
    text.swap(out);
    return true;
}

}  // namespace vantorel
