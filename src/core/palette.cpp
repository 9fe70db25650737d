/*
 * Formats a colour's 0 to 1 components as CSS text in a fixed buffer.
 */
#include "core/palette.hpp"

#include <cmath>
#include <cstdio>

namespace tolvane {

std::string cssColour(Colour colour) {
    // Rounding gives back the byte that rgb8 divided by 255, even when the product lands just
    // below it.
    const auto byte = [](double c) { return int(std::lround(c * 255.0)); };
    char text[48];
    if (colour.alpha >= 1.0)
        std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(colour.red), byte(colour.green),
                      byte(colour.blue));
    else
        std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %.2f)", byte(colour.red),
                      byte(colour.green), byte(colour.blue), colour.alpha);
    return text;
}

} // namespace tolvane
