/*
 * Collects replacements and cuts while the input stays untouched, then merges both in one forward
 * pass in finish. Replacement texts lie end to end in one string, each found by offset and length.
 * The merge relies on the caller giving replacements in input order; cuts are sorted first.
 */
#include "unpack/RewriteOutput.h"

#include "unpack/UnpackLimits.h"

#include <algorithm>

namespace unpackrefs {

Output::Output(std::string_view in)
    : m_in(in),
      m_budget(in.size() / 100 * unpacklimits::kMaxRewriteGrowthPercent + unpacklimits::kRewriteGrowthSlackBytes) {}

bool Output::replace(size_t pos, std::string_view text, size_t resume, const std::vector<Cut>& cuts) {
    // Unsigned arithmetic: resume must not lie before pos. A shorter text gives nothing back to
    // the budget.
    if (text.size() > resume - pos) {
        size_t grow = text.size() - (resume - pos);
        if (grow > m_budget) {
            m_bounded = true;
            return false;
        }
        m_budget -= grow;
    }
    m_replacements.push_back(Replacement{pos, resume, m_texts.size(), text.size()});
    m_texts.append(text.data(), text.size());
    m_cuts.insert(m_cuts.end(), cuts.begin(), cuts.end());
    return true;
}

std::string Output::finish(bool* bounded) {
    if (bounded && m_bounded) *bounded = true;
    std::sort(m_cuts.begin(), m_cuts.end(), [](const Cut& x, const Cut& y) { return x.start < y.start; });
    std::string out;
    out.reserve(m_in.size() + m_texts.size());
    size_t copied = 0;
    size_t r = 0, c = 0;
    while (r < m_replacements.size() || c < m_cuts.size()) {
        if (c < m_cuts.size() && (r == m_replacements.size() || m_cuts[c].start < m_replacements[r].start)) {
            const Cut cut = m_cuts[c++];
            // Replacements win: a cut [5, 9) is dropped when one starts at 7, since copied must
            // never move backwards.
            const bool overlaps = cut.start < copied ||
                                  (r < m_replacements.size() && m_replacements[r].start < cut.end);
            if (overlaps) continue;
            out.append(m_in.data() + copied, cut.start - copied);
            copied = cut.end;
            continue;
        }
        const Replacement& rep = m_replacements[r++];
        out.append(m_in.data() + copied, rep.start - copied);
        out.append(m_texts, rep.textStart, rep.textLength);
        copied = rep.end;
    }
    out.append(m_in.data() + copied, m_in.size() - copied);
    return out;
}

}  // namespace unpackrefs
