#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Turns a workbook text in the encoding its XML declaration names (such as
// ISO-8859-1 or Windows-1252) into UTF-8, fed in pieces of any size, with
// the system's iconv. Texts in UTF-8 (or without a declared encoding) need
// none; UTF-16 with its byte-order mark is Utf16Decoder's.
class CharsetDecoder {
public:
    // The encoding that the XML declaration at the start of `head` names
    // (after a UTF-8 byte-order mark, if any), when it is not UTF-8 or
    // ASCII, which are read as they are. `head` is the file's first piece;
    // the declaration is looked for in its first 512 bytes.
    static std::optional<std::string> DeclaredEncoding(std::string_view head);

    // Opens a decoder from `encoding`; false (with `error` set) when the
    // system does not know it.
    bool Open(const std::string& encoding, std::string& error);
    ~CharsetDecoder();

    // Appends the UTF-8 form of the next piece to `out`. False (with `error`
    // set) when the text holds bytes that are not valid in the encoding.
    bool Feed(const char* p, std::size_t n, std::string& out, std::string& error);
    // False when the text ends inside a character.
    bool Finish(std::string& error) const;

    // Decodes a whole text in place when its declaration names an encoding
    // to decode. Returns false (with `error` set) when it cannot.
    static bool DecodeInPlace(std::string& text, std::string& error);

private:
    void* mHandle = reinterpret_cast<void*>(-1);
    std::string mEncoding;
    std::string mCarry;  // the start of a character cut by the piece's end
};

}  // namespace vantorel
