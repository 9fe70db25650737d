#pragma once
#include <cstdint>
#include <string>

namespace tolvane {

// An opaque sRGB colour, components 0...1.
struct Colour {
    double red, green, blue, alpha = 1.0;
    static constexpr Colour rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Colour{r / 255.0, g / 255.0, b / 255.0, 1.0};
    }
};

// The brand colours.
namespace Palette {
inline constexpr Colour navy = Colour::rgb8(10, 37, 64);           // #0A2540 sidebar
inline constexpr Colour navyMid = Colour::rgb8(27, 58, 92);        // #1B3A5C selected button
inline constexpr Colour accent = Colour::rgb8(74, 163, 194);       // #4AA3C2
inline constexpr Colour brass = Colour::rgb8(201, 169, 97);        // #C9A961 selected symbol
inline constexpr Colour onNavy = Colour::rgb8(238, 242, 246);      // #EEF2F6
inline constexpr Colour onNavyMuted = Colour::rgb8(163, 173, 184); // #A3ADB8
inline constexpr Colour white = Colour::rgb8(255, 255, 255);       // names on navy
} // namespace Palette

// "#RRGGBB" for an opaque colour, "rgba(r, g, b, a)" otherwise: as CSS reads it.
std::string cssColour(Colour colour);

} // namespace tolvane
