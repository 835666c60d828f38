#include "Records.h"

namespace vantorel {

std::string_view FieldCutLong(std::string_view value, std::size_t capacity) {
    // A field reads up to its first zero byte; only the bytes that can be
    // kept need looking at.
    const std::size_t look = value.size() < capacity ? value.size() : capacity;
    for (std::size_t i = 0; i < look; ++i)
        if (value[i] == '\0') return value.substr(0, i);
    if (value.size() <= capacity) return value;
    // Never keep half a UTF-8 character: when the first byte left out is a
    // continuation byte, drop the start of its character too (at most 3 bytes).
    std::size_t cut = capacity;
    for (int i = 0; i < 3 && cut > 0; ++i) {
        if ((static_cast<unsigned char>(value[cut]) & 0xC0) != 0x80) break;
        --cut;
    }
    return value.substr(0, cut);
}

}  // namespace vantorel
