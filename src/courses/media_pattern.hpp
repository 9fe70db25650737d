#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::media {

// One picture or audio address found in HTML.
struct Source {
    std::string tag;     // "img", "audio" or "source", in lower case
    std::string address; // as written between the double quotes
    friend bool operator==(const Source&, const Source&) = default;
};

// The expression that finds the double-quoted "src" address of img, audio and
// source tags, compiled once (PCRE2, JIT where available) and then only read.
class SrcPattern {
public:
    static constexpr std::string_view expression =
        R"re(<(img|audio|source)\b[^>]*?\ssrc="([^"]+)")re";

    // The one compiled instance, made on first use.
    static const SrcPattern& shared();

    // Every match in `html`, in order.
    std::vector<Source> find(std::string_view html) const;

    SrcPattern(const SrcPattern&) = delete;
    SrcPattern& operator=(const SrcPattern&) = delete;
    ~SrcPattern();

private:
    SrcPattern();
    struct Code;
    std::unique_ptr<Code> code_;
};

// Address -> data URI; compared exactly, looked up without copying.
using Replacements = std::map<std::string, std::string, std::less<>>;

// Replaces every `src="address"` (the name in any letter case) whose address is
// a key of `replacements` by `src="` + its data URI + `"`, wherever it stands;
// the name comes out in lower case.
std::string replaceSources(std::string_view html, const Replacements& replacements);

} // namespace tolvane::media
