/*
 * Tests the generation and checking of content identifiers, plus helpers for quoted names and
 * header values. Generation is random, so its tests draw hundreds or thousands of ids and check
 * form, uniqueness and digit spread instead of fixed values. Generating an id replaces what the
 * buffer held, while the GUID text is appended.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/ContentId.h"
#include "base/StringBuffer.h"

TEST(ContentId, Form) {
    for (int i = 0; i < 200; ++i) {
        StringBuffer cid("stale text");
        makeContentId(cid);
        const std::string& s = cid.str();
        ASSERT_EQ(s.size(), 40u) << s;
        EXPECT_EQ(s.substr(0, 4), "CID-");
        for (size_t k = 4; k < s.size(); ++k) {
            // The prefix takes indexes 0 to 3, so the dashes of the 8-4-4-4-12 GUID form move up
            // by four: 8, 13, 18 and 23 become 12, 17, 22 and 27.
            if (k == 12 || k == 17 || k == 22 || k == 27) {
                EXPECT_EQ(s[k], '-') << s;
            } else {
                EXPECT_TRUE((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'a' && s[k] <= 'f')) << s;
            }
        }
        EXPECT_TRUE(isContentIdText(s)) << s;
    }
}

TEST(ContentId, GuidTextAppends) {
    StringBuffer out("x");
    EXPECT_TRUE(generateGuidText(out));
    EXPECT_EQ(out.getSize(), 37u);
    EXPECT_EQ(out.charAt(0), 'x');
}

TEST(ContentId, UniqueOverTenThousand) {
    std::unordered_set<std::string> seen;
    StringBuffer cid;
    for (int i = 0; i < 10000; ++i) {
        makeContentId(cid);
        ASSERT_NE(cid.str(), "CID-");
        EXPECT_TRUE(seen.insert(cid.str()).second) << cid.str();
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(ContentId, BitsLookRandom) {
    // Every hex digit position takes many values over a few hundred ids (no fixed
    // version or variant nibble).
    std::vector<std::unordered_set<char>> perPos(40);
    StringBuffer cid;
    for (int i = 0; i < 400; ++i) {
        makeContentId(cid);
        for (size_t k = 4; k < 40; ++k) perPos[k].insert(cid.charAt(k));
    }
    for (size_t k = 4; k < 40; ++k) {
        if (k == 12 || k == 17 || k == 22 || k == 27) continue;
        // A fixed version digit would give one value here and an RFC 4122 variant digit four, so
        // asking for 12 of 16 rules out both and still tolerates chance gaps.
        EXPECT_GE(perPos[k].size(), 12u) << "position " << k;
    }
}

TEST(ContentId, FormCheck) {
    // The fourth row still has 40 characters but one dash moved to the end, so a length check
    // alone would accept it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"CID-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
        {"CID-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},
        {"cid-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {"CID-0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-", false},
        {"CID-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", false},
        {"CID-", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isContentIdText(c.first), c.second) << c.first;
}

TEST(ContentId, QuotesAndHeaderValue) {
    // Quotes go only as a pair: in a lone quote the first and last character are the same one, so
    // it stays.
    const std::vector<std::pair<std::string, std::string>> quotes = {
        {"'a.gif'", "a.gif"}, {"a.gif", "a.gif"}, {"'a.gif", "'a.gif"},
        {"a.gif'", "a.gif'"}, {"''", ""},          {"'", "'"},
    };
    for (const auto& c : quotes) EXPECT_EQ(stripEnclosingSingleQuotes(c.first), c.second) << c.first;

    StringBuffer out("stale");
    contentIdHeaderValue("CID-x", out);
    EXPECT_EQ(out.str(), "<CID-x>");
    contentIdHeaderValue("<already>", out);
    EXPECT_EQ(out.str(), "<already>");
}
