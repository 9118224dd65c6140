#include <gtest/gtest.h>

#include "base/WindowsFilename.h"
#include "base/XString.h"

namespace {

struct Case {
    const char* in;
    bool devices;
    const char* out;
};

const Case kCases[] = {
    // Colons: a drive colon stays, later ones go; also behind the long-path prefix.
    {"C:\\dir\\a:b.txt", true, "C:\\dir\\a_b.txt"},
    {"\\\\?\\C:\\dir\\a:b.txt", true, "\\\\?\\C:\\dir\\a_b.txt"},
    {"abcdefgh:x:y", false, "abcdefgh_x_y"},
    {"relative\\name:with:colons", false, "relative\\name_with_colons"},
    {"abcdefg:x:y", false, "abcdefg:x_y"},
    {"a:b", false, "a:b"},
    {":a:b", false, ":a:b"},
    {"nocolon", false, "nocolon"},
    // Forbidden characters.
    {"a|b*c<d>e\"f", false, "a_b_c_d_e_f"},
    {"dir/a|b*c<d>e\"f.txt", true, "dir/a_b_c_d_e_f.txt"},
    // Question marks: the long-path prefix keeps its own.
    {"\\\\?\\C:\\dir\\what?.txt", false, "\\\\?\\C:\\dir\\what_.txt"},
    {"what?is?this", false, "what_is_this"},
    // Line breaks vanish and the text closes up.
    {"ab\r\ncd\ref\ngh", false, "abcdefgh"},
    // Device names, only with the device rule.
    {"dir\\con.txt", true, "dir\\_con.txt"},
    {"dir/CON.TXT", true, "dir/_CON.TXT"},
    {"com1.log", true, "_com1.log"},
    {"lpt0.x", true, "_lpt0.x"},
    {"clock$.dat", true, "_clock$.dat"},
    {"nul.a", true, "_nul.a"},
    {"AuX.b", true, "_AuX.b"},
    {"prn.c", true, "_prn.c"},
    {"dir\\console.txt", true, "dir\\console.txt"},
    {"con", true, "con"},
    {"comx.log", true, "comx.log"},
    {"com12.log", true, "com12.log"},
    {"dir\\con.txt", false, "dir\\con.txt"},
    {"con.dir\\file", true, "con.dir\\file"},
    // Other text passes unchanged.
    {"a b. \x01 \xc3\xa9.", true, "a b. \x01 \xc3\xa9."},
    {"", true, ""},
};

TEST(WindowsFilename, Table) {
    for (const Case& c : kCases) {
        std::string s = c.in;
        makeWindowsFilenameLegal(s, c.devices);
        EXPECT_EQ(s, c.out) << "input: " << c.in;

        XString x(c.in);
        makeWindowsFilenameLegal(x, c.devices);
        EXPECT_EQ(x.utf8(), c.out) << "input: " << c.in;
    }
}

TEST(WindowsFilename, ColonPositionCountsCharacters) {
    // Four two-byte characters put the colon at character 4 (byte 8): a drive colon.
    std::string s = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9:a:b";
    makeWindowsFilenameLegal(s, false);
    EXPECT_EQ(s, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9:a_b");
}

TEST(WindowsFilename, FilenamePart) {
    EXPECT_EQ(getFilenamePart("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(getFilenamePart("plain"), "plain");
    EXPECT_EQ(getFilenamePart("dir/"), "");
}

} // namespace
