/*
 * Checks the encoding of header text into RFC 2047 encoded words and the decoding back to UTF-8.
 * The encoders take bytes already in the given code page and put the label into the word, while
 * the decoder rewrites a StringBuffer in place. Short inputs are compared with exact words; long
 * ones are cut apart again or decoded, to show that folding loses nothing. The last tests feed the
 * decoder broken or unclosed words, which have to stay in the text as written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "log/LogBase.h"
#include "text/Charset.h"
#include "text/Rfc2047.h"

namespace {

// One row for either encoder: q picks encodeRfc2047Q, otherwise encodeRfc2047B runs. The input
// bytes are in codePage, not necessarily UTF-8.
struct WordCase {
    const char* name;
    bool q;
    std::string in;
    int codePage;
    const char* label;
    std::string out;
};

TEST(Rfc2047, EncodedWords) {
    // The two encoders differ on plain ASCII: B leaves "hello world" bare, Q still wraps "a?b". B
    // does wrap ASCII holding CR LF, and a "$" under iso-2022-jp. Text of blanks alone stays bare
    // in both. Code page 0 with an empty label comes out labelled utf-8.
    const WordCase cases[] = {
        {"B ascii unchanged", false, "hello world", 65001, "utf-8", "hello world"},
        {"B blanks unchanged", false, "   ", 65001, "utf-8", "   "},
        {"B utf-8", false, "\xC3\xA9", 65001, "utf-8", "=?utf-8?B?w6k=?="},
        {"B crlf encoded", false, "a\r\nb", 65001, "utf-8", "=?utf-8?B?YQ0KYg==?="},
        {"B shift_jis", false, "\x82\xA0", 932, "shift_jis", "=?shift_jis?B?gqA=?="},
        {"B iso-2022-jp escape", false, "\x1B$B$\"\x1B(B", 50220, "iso-2022-jp",
         "=?iso-2022-jp?B?GyRCJCIbKEI=?="},
        {"B iso-2022-jp dollar", false, "a$b", 50220, "iso-2022-jp", "=?iso-2022-jp?B?YSRi?="},
        {"Q windows-1252", true, "caf\xE9 au lait", 1252, "windows-1252",
         "=?windows-1252?Q?caf=E9_au_lait?="},
        {"Q iso-8859-2", true, "\xB1", 28592, "iso-8859-2", "=?iso-8859-2?Q?=B1?="},
        {"Q ascii still encoded", true, "a?b", 20127, "us-ascii", "=?us-ascii?Q?a=3Fb?="},
        {"Q empty name is utf-8", true, "\xC3\xA9", 0, "", "=?utf-8?Q?=C3=A9?="},
        {"Q blanks unchanged", true, " \t", 65001, "utf-8", " \t"},
        {"Q comma kept", true, "a,b", 65001, "utf-8", "=?utf-8?Q?a,b?="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringBuffer out;
        if (c.q) encodeRfc2047Q(c.in.data(), c.in.size(), c.codePage, c.label, out);
        else encodeRfc2047B(c.in.data(), c.in.size(), c.codePage, c.label, out);
        EXPECT_EQ(out.str(), c.out);
    }
    // The extra true argument turns the comma into =2C; without it, as in the last row above, the
    // comma stays.
    StringBuffer comma;
    encodeRfc2047Q("a,b", 3, 65001, "utf-8", comma, true);
    EXPECT_EQ(comma.str(), "=?utf-8?Q?a=2Cb?=");
}

TEST(Rfc2047, LongQTextIsCutAtBlanks) {
    std::string in;
    // Each round becomes 14 characters in Q form (two =C3=A9, a t and an underscore), so 168 in
    // all, too many for one word of 75.
    for (int i = 0; i < 12; ++i) in += "\xC3\xA9t\xC3\xA9 ";  // 12 * 6 bytes
    StringBuffer out;
    encodeRfc2047Q(in.data(), in.size(), 65001, "utf-8", out);
    std::string s = out.str();
    EXPECT_NE(s.find("?=\r\n\t=?utf-8?Q?"), std::string::npos);
    StringBuffer back(s);
    LogNull log;
    // A decoder drops the white space between neighbouring words, so the blank at a cut survives
    // only if it was encoded inside a word.
    EXPECT_TRUE(decodeRfc2047Words(back, log));
    EXPECT_EQ(back.str(), in);
}

struct PieceCase {
    const char* name;
    std::string in;  // bytes in the code page
    int codePage;
    const char* label;
    size_t longest;  // the longest word allowed (75 but where no cut exists)
};

// Long texts become several B words: each at most 75 characters, each piece but the
// last a whole number of 3-byte groups (no '=' padding before the last word, which
// readers that join the words' base64 need) and of whole characters of its charset.
TEST(Rfc2047, BWordsAreCutOnGroupsAndCharacters) {
    std::string cjk, mixed, emoji, sjis, oneThenCjk;
    for (int i = 0; i < 40; ++i) cjk += "\xE6\x97\xA5";
    // Seven bytes a round, so character starts drift against the 3-byte groups and usable cuts
    // come at uneven distances.
    for (int i = 0; i < 30; ++i) mixed += "a\xC3\xA9\xE6\x97\xA5 ";
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \x80 escape; the same holds for the a below.
    for (int i = 0; i < 25; ++i) emoji += "\xF0\x9F\x98\x80" "b";
    for (int i = 0; i < 40; ++i) sjis += "\x82\xA0" "a";
    // Characters of the run start at offsets 1, 4, 7 and so on. The first offset that is also a
    // multiple of 3 is 123, inside " end": 164 base64 characters plus 12 around them make 176,
    // under the 200 allowed.
    oneThenCjk = "a" + cjk + " end";
    const PieceCase cases[] = {
        {"three-byte characters", cjk, 65001, "utf-8", 75},
        {"mixed widths", mixed, 65001, "utf-8", 75},
        {"four-byte characters", emoji, 65001, "utf-8", 75},
        {"shift_jis", sjis, 932, "shift_jis", 75},
        {"long label", mixed, 65001, "ks_c_5601-1987-long-label", 75},
        // After one byte, every character of the run starts one byte after a group:
        // the first piece runs to the end of the run.
        {"no cut inside the run", oneThenCjk, 65001, "utf-8", 200},
    };
    LogNull log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringBuffer out;
        encodeRfc2047B(c.in.data(), c.in.size(), c.codePage, c.label, out);
        const std::string s = out.str();
        const std::string prefix = std::string("=?") + c.label + "?B?";
        std::vector<std::string> words;
        size_t pos = 0;
        while (pos < s.size()) {
            // Base64 has no question mark, so the first "?=" past the prefix is the end of this
            // word.
            size_t end = s.find("?=", pos + prefix.size());
            ASSERT_NE(end, std::string::npos);
            words.push_back(s.substr(pos, end + 2 - pos));
            pos = end + 2;
            if (pos < s.size()) {
                ASSERT_EQ(s.compare(pos, 3, "\r\n\t"), 0);
                pos += 3;
            }
        }
        // With a single word the checks on pieces before the last would not run at all.
        ASSERT_GE(words.size(), 2u) << s;
        std::string joined;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            EXPECT_LE(w.size(), c.longest) << w;
            ASSERT_EQ(w.compare(0, prefix.size(), prefix), 0) << w;
            const std::string b64 = w.substr(prefix.size(), w.size() - prefix.size() - 2);
            DataBuffer piece;
            ContentCoding::decodeBase64(b64.data(), b64.size(), piece);
            if (i + 1 < words.size()) {
                EXPECT_EQ(piece.getSize() % 3, 0u) << w;
                EXPECT_EQ(b64.find('='), std::string::npos) << w;
            }
            // A character split between two words would still join correctly below, so each piece
            // has to convert by itself.
            EXPECT_TRUE(EncodingConvert::convertsCleanly(c.codePage, piece.getData(), piece.getSize())) << w;
            joined += piece.toString();
        }
        EXPECT_EQ(joined, c.in);
    }
    // The bounds of the words leave the short ones whole.
    StringBuffer one;
    std::string in;
    // 45 bytes is the most that fits: one more group would make 76 characters.
    for (int i = 0; i < 15; ++i) in += "\xE6\x97\xA5";  // 45 bytes: one word of 72 characters
    encodeRfc2047B(in.data(), in.size(), 65001, "utf-8", one);
    EXPECT_EQ(one.str().find("\r\n"), std::string::npos);
    EXPECT_EQ(one.getSize(), 72u);
}

struct DecodeCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(Rfc2047, Decoding) {
    // In the split character row the words hold C3 and A9 separately, so bytes of adjacent words
    // must be joined before the charset is converted. Blanks vanish only between two good words;
    // next to a broken one they stay.
    const DecodeCase cases[] = {
        {"B utf-8", "=?utf-8?B?w6k=?=", "\xC3\xA9"},
        {"Q latin1", "=?ISO-8859-1?Q?caf=E9_ok?=", "caf\xC3\xA9 ok"},
        {"lower q", "=?iso-8859-1?q?a=E9?=", "a\xC3\xA9"},
        {"adjacent words joined", "=?utf-8?Q?a?= \r\n\t=?utf-8?Q?b?=", "ab"},
        {"split character", "=?utf-8?B?ww==?= =?utf-8?B?qQ==?=", "\xC3\xA9"},
        {"surrounding text kept", "Re: =?utf-8?Q?=C3=A9?= x", "Re: \xC3\xA9 x"},
        {"shift_jis", "=?shift_jis?B?gqA=?=", "\xE3\x81\x82"},
        {"iso-2022-jp", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\xE3\x81\x82"},
        {"language suffix", "=?utf-8*en?Q?hi?=", "hi"},
        {"malformed kept", "=?utf-8?X?abc?= =?broken", "=?utf-8?X?abc?= =?broken"},
        {"unknown charset bytes", "=?x-unknown?Q?a=41?=", "aA"},
        {"word broken by a blank, next one decoded", "=?utf-8?Q?a b =?utf-8?Q?c?=", "=?utf-8?Q?a b c"},
        {"unclosed word before a good one", "=?utf-8?B?abc\r\n =?utf-8?B?w6k=?=", "=?utf-8?B?abc\r\n \xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringBuffer sb(c.in);
        LogNull log;
        decodeRfc2047Words(sb, log);
        EXPECT_EQ(sb.str(), c.out);
    }
}

TEST(Rfc2047, LongRunOfUnclosedWordsIsKept) {
    // Many word openings that never close: the text comes back as it was (and the
    // scan does not go back over the rest of the text for each of them).
    std::string run;
    // The only "?=" stands at the very end, so a search from each opening would cross the rest of
    // 1.4 million bytes, 200000 times over.
    for (int i = 0; i < 200000; ++i) run += "=?a?B?x";
    StringBuffer sb(run + " =?utf-8?Q?ok?=");
    LogNull log;
    EXPECT_TRUE(decodeRfc2047Words(sb, log));
    EXPECT_TRUE(sb.str() == run + " ok");  // (not EXPECT_EQ: the text is long)
}

}  // namespace
