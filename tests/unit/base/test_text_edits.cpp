/*
 * Checks TextEdits, which collects replacements in ascending order and then applies them to a
 * string in place. The reference result comes from rebuilt, which copies the pieces into a new
 * string and so cannot overwrite anything it still needs. Fixed cases and seeded random ones go
 * through both routes and must agree, whichever way the replacement bytes are handed over. The
 * remaining tests cover refused edits and the capacity left after growth.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/TextEdits.h"

namespace {

struct Replacement {
    size_t at;
    size_t length;
    std::string with;
};

// What the edits make of text, built afresh beside it.
std::string rebuilt(const std::string& text, const std::vector<Replacement>& edits) {
    std::string out;
    size_t last = 0;
    for (const Replacement& r : edits) {
        // Edits must be ascending and must not overlap: the subtraction is unsigned, so a start
        // below last would wrap to a huge count.
        out.append(text, last, r.at - last);
        out.append(r.with);
        last = r.at + r.length;
    }
    out.append(text, last, std::string::npos);
    return out;
}

// How the replacements are handed over.
enum class Hand { Copied, Taken, Kept };

std::string editedInPlace(std::string text, const std::vector<Replacement>& edits, Hand hand) {
    TextEdits e;
    for (const Replacement& r : edits) {
        // Taking empties its argument, so it gets a copy; the caller's edits stay intact for
        // rebuilt. The kept variant gets r.with itself, which outlives apply.
        std::string taken = r.with;
        const bool added = hand == Hand::Kept    ? e.replaceWithBytesKept(r.at, r.length, r.with)
                           : hand == Hand::Taken ? e.replaceTaking(r.at, r.length, std::move(taken))
                                                 : e.replace(r.at, r.length, r.with);
        EXPECT_TRUE(added);
        if (hand == Hand::Taken) {
            EXPECT_TRUE(taken.empty());
        }
    }
    // Asked before apply, which empties the edit list.
    EXPECT_EQ(e.sizeAfter(text.size()), rebuilt(text, edits).size());
    EXPECT_TRUE(e.apply(text));
    EXPECT_TRUE(e.empty());
    return text;
}

}  // namespace

TEST(TextEdits, AppliedInPlaceAsIfRebuilt) {
    const std::string text = "0123456789abcdefghij";
    struct Case {
        const char* name;
        std::vector<Replacement> edits;
    };
    // Offsets refer to the original 20 characters. In "grow then shrink more" the first edit adds
    // 6 and the second removes 7, so the text between them moves right by 6 while the tail moves
    // left by 1.
    const Case cases[] = {
        {"none", {}},
        {"one the same length", {{3, 2, "XY"}}},
        {"growing at the start", {{0, 1, "<<<<<"}}},
        {"growing at the end", {{19, 1, "!!!!!!"}}},
        {"inserting at the end", {{20, 0, "tail"}}},
        {"shrinking to nothing", {{0, 20, ""}}},
        {"grow then shrink more", {{2, 1, "AAAAAAA"}, {10, 8, "b"}}},
        {"shrink then grow more", {{1, 6, "x"}, {12, 1, "BBBBBBBBBBBB"}}},
        {"adjacent edits", {{4, 2, "p"}, {6, 2, "qqqqq"}, {8, 0, "r"}, {8, 3, ""}}},
        {"many small growths", {{1, 1, "aa"}, {3, 1, "bb"}, {5, 1, "cc"}, {7, 1, "dd"}, {9, 1, "ee"}}},
        {"everything replaced by more", {{0, 20, std::string(50, 'z')}}},
    };
    for (const Case& c : cases) {
        for (Hand hand : {Hand::Copied, Hand::Taken, Hand::Kept}) {
            SCOPED_TRACE(std::string(c.name) + " (hand-over " + std::to_string(int(hand)) + ")");
            EXPECT_EQ(editedInPlace(text, c.edits, hand), rebuilt(text, c.edits));
        }
    }
}

// Random edits over random texts, each checked against the rebuilt text: a run moved
// in the wrong order overwrites bytes not yet moved.
TEST(TextEdits, RandomEditsMatchTheRebuiltText) {
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, ' ');
        for (char& c : text) c = char('a' + random() % 26);
        std::vector<Replacement> edits;
        size_t at = 0;
        // The end itself is a valid position, where an edit can only insert.
        while (at <= text.size() && random() % 4 != 0) {
            at += random() % 20;
            if (at > text.size()) break;
            // Clamped so that no edit runs past the end: at 4 in a text of 5, a drawn length of 11
            // becomes 1.
            const size_t length = std::min<size_t>(random() % 12, text.size() - at);
            edits.push_back({at, length, std::string(random() % 15, char('A' + round % 26))});
            // The next step may be 0, which yields edits that touch but never overlap.
            at += length;
        }
        SCOPED_TRACE(round);
        ASSERT_EQ(editedInPlace(text, edits, Hand(round % 3)), rebuilt(text, edits));
    }
}

TEST(TextEdits, RefusesEditsOutOfOrderOrPastTheText) {
    TextEdits e;
    EXPECT_TRUE(e.replace(5, 3, "x"));
    // The first edit covers 5 to 7, so the next may start at 8 or later. A refused edit leaves the
    // accepted ones in place.
    EXPECT_FALSE(e.replace(7, 1, "y"));  // inside the edit before
    EXPECT_FALSE(e.replace(2, 1, "y"));  // before it
    EXPECT_TRUE(e.replace(8, 0, "z"));   // right after it
    std::string text = "01234567";
    EXPECT_TRUE(e.apply(text));
    EXPECT_EQ(text, "01234xz");

    // Accepted although 6 lies before the previous edits, since apply cleared them. The length is
    // only checked against a text in apply, where 6 + 4 exceeds 7.
    EXPECT_TRUE(e.replace(6, 4, "long"));
    std::string shorter = "0123456";
    EXPECT_FALSE(e.apply(shorter));
    EXPECT_EQ(shorter, "0123456");
    EXPECT_TRUE(e.empty());
}

// A text that grows past its room gets the room once, with some to spare.
TEST(TextEdits, GrowingTextGetsRoomToSpare) {
    std::string text(100000, 'a');
    // Spare capacity could otherwise absorb the one extra byte without any new allocation.
    text.shrink_to_fit();
    TextEdits e;
    EXPECT_TRUE(e.replace(50000, 1, "bb"));
    EXPECT_TRUE(e.apply(text));
    EXPECT_EQ(text.size(), 100001u);
    EXPECT_GE(text.capacity(), 100001u + 100001u / 64);
    EXPECT_EQ(text.substr(49999, 4), "abba");
}
