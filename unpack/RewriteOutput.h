// The text a rewrite puts together: its input with replacements made and stretches
// left out, grown by at most what unpacklimits allows (a reference may be much longer
// than what it replaces).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace unpackrefs {

// A stretch [start, end) of the input to leave out of the output.
struct Cut {
    size_t start, end;
};

// The output under construction: the input with replacements and stretches left out
// (cuts), put together at the end. Replacements come in the order of the input; cuts
// may come later than the text they take out (an attribute of a tag whose reference
// further on is pointed at a part file, or of the media element around a <source>).
// The input must outlive the Output.
class Output {
public:
    explicit Output(std::string_view in);
    // Puts text in place of the input [pos, resume) (pos at or after the end of the last
    // replacement). False (nothing replaced, none of cuts made) when the text would grow
    // the output past its bound. cuts go with the replacement.
    bool replace(size_t pos, std::string_view text, size_t resume, const std::vector<Cut>& cuts = {});
    // The input with the replacements made and the cuts that overlap no replacement
    // (nor an earlier cut). Sets *bounded (when given) when a replacement was left
    // undone for the bound.
    std::string finish(bool* bounded);

private:
    struct Replacement {
        size_t start, end;
        size_t textStart, textLength;  // in m_texts
    };
    std::string_view m_in;
    size_t m_budget;
    bool m_bounded = false;
    std::vector<Replacement> m_replacements;
    std::string m_texts;
    std::vector<Cut> m_cuts;
};

}  // namespace unpackrefs
