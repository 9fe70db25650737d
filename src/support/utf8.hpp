#pragma once
#include <cstddef>

namespace tolvane::utf8 {

// Steps past one multi-byte UTF-8 character at `at` (its lead byte is not
// ASCII): false for a broken sequence, an overlong form, a surrogate or a
// value past U+10FFFF, which are not UTF-8.
inline bool stepMultiByte(const unsigned char*& at, const unsigned char* end) {
    const unsigned char lead = *at;
    std::size_t length = 0;
    char32_t point = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return false;
    }
    if (std::size_t(end - at) < length)
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at[k] & 0xC0) != 0x80)
            return false;
        point = point << 6 | (at[k] & 0x3F);
    }
    if ((length == 2 && point < 0x80) || (length == 3 && point < 0x800) ||
        (length == 4 && point < 0x10000) || (point >= 0xD800 && point <= 0xDFFF) ||
        point > 0x10FFFF)
        return false;
    at += length;
    return true;
}

} // namespace tolvane::utf8
