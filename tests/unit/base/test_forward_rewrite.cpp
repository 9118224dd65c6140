#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/ForwardRewrite.h"

namespace {

// A pass of the kind the page passes are: each '#' of the text becomes the next of
// the replacements, everything else is carried over, front to back.
struct Pass {
    std::vector<std::string> replacements;

    std::string rebuilt(const std::string& text) const {
        std::string out;
        size_t k = 0;
        for (char c : text) {
            if (c == '#') out += replacements[k++];
            else out += c;
        }
        return out;
    }

    std::string rewritten(std::string text, ForwardRewrite::Buffer buffer) const {
        RewriteLead lead;
        size_t k = 0;
        for (char c : text) lead.step(1, c == '#' ? replacements[k++].size() : 1);
        ForwardRewrite out(text, lead.lead(), lead.written(), buffer);
        const std::string_view s = out.source();
        size_t last = 0;
        k = 0;
        for (size_t at = s.find('#'); at != std::string_view::npos; at = s.find('#', at + 1)) {
            out.append(s, last, at - last);
            out.append(replacements[k++]);
            last = at + 1;
            out.readUpTo(last);
        }
        out.append(s.substr(last));
        EXPECT_EQ(out.size(), lead.written());
        out.finish();
        return text;
    }
};

}  // namespace

TEST(ForwardRewrite, WritesWhatTheRebuiltTextHolds) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> replacements;
    };
    const Case cases[] = {
        {"nothing to change", "plain text", {}},
        {"shorter, in place", "a#b#c", {"", "x"}},
        {"same length", "##", {"1", "2"}},
        {"longer at the start", "#abc", {"0123456789"}},
        {"longer at the end", "abc#", {"0123456789"}},
        {"shorter then much longer", "#xyz#", {"", std::string(100, 'L')}},
        {"longer then shorter", "#xyz#tail", {std::string(50, 'L'), ""}},
    };
    for (const Case& c : cases) {
        const Pass pass{c.replacements};
        for (auto buffer : {ForwardRewrite::Buffer::AsNeeded, ForwardRewrite::Buffer::Fresh}) {
            SCOPED_TRACE(std::string(c.name) + (buffer == ForwardRewrite::Buffer::Fresh ? " (fresh)" : ""));
            EXPECT_EQ(pass.rewritten(c.text, buffer), pass.rebuilt(c.text));
        }
    }
}

// A pass that writes more than its lead said is still written whole, and never past
// the text.
TEST(ForwardRewrite, OutputLongerThanAnnouncedIsKeptWhole) {
    std::string text = "abc";
    ForwardRewrite out(text, 0, text.size());
    const std::string_view s = out.source();
    out.append(s.substr(0, 2));
    out.append("0123456789");
    out.append(s.substr(2));
    out.finish();
    EXPECT_EQ(text, "ab0123456789c");
}

// Large texts, so that the text read goes back in pieces while the pass still reads
// what lies after them.
TEST(ForwardRewrite, LargeTextsComeOutWhole) {
    std::mt19937 random(99);
    for (int round = 0; round < 6; ++round) {
        std::string text(3 << 20, 'a');
        Pass pass;
        for (size_t at = random() % 5000; at < text.size(); at += 1 + random() % 50000) {
            text[at] = '#';
            pass.replacements.push_back(std::string(random() % (round % 2 ? 40 : 8), char('A' + round)));
        }
        for (size_t i = 0; i < text.size(); i += 4096) text[i] = char('b' + i % 20);
        SCOPED_TRACE(round);
        const auto buffer = round < 3 ? ForwardRewrite::Buffer::AsNeeded : ForwardRewrite::Buffer::Fresh;
        ASSERT_EQ(pass.rewritten(text, buffer), pass.rebuilt(text));
    }
}
