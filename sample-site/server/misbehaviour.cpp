// The switch that makes the site misbehave, read from and written as a word list.
#include "sample_site.hpp"

namespace tolvane::sample {

// Words are matched exactly, without trimming: "slow,,429" sets slow and tooMany, as empty words
// are skipped, while "slow, 429" is refused because " 429" is unknown.
std::optional<Misbehaviour> Misbehaviour::parse(std::string_view list) {
    Misbehaviour out;
    while (!list.empty()) {
        auto end = list.find(',');
        auto word = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (word == "slow")
            out.slow = true;
        else if (word == "429")
            out.tooMany = true;
        else if (word == "500")
            out.failing = true;
        else if (word == "offline")
            out.gone = true;
        else if (word != "none" && !word.empty())
            return std::nullopt;
    }
    return out;
}

// Writes the words in a fixed order, whatever order they were given in, and "none" when nothing is
// on, so that parse() turns the result back into the same switches.
std::string Misbehaviour::text() const {
    std::string out;
    auto add = [&](bool on, const char* word) {
        if (!on)
            return;
        if (!out.empty())
            out += ',';
        out += word;
    };
    add(slow, "slow");
    add(tooMany, "429");
    add(failing, "500");
    add(gone, "offline");
    return out.empty() ? "none" : out;
}

} // namespace tolvane::sample
