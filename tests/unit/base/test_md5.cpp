#include <gtest/gtest.h>

#include <string>

#include "base/Md5.h"

namespace {

// Bytes (7 i + 3) mod 256, i = 0 .. n - 1.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) % 256);
    return s;
}

}  // namespace

TEST(Md5, TheTestSuiteOfTheStandard) {
    EXPECT_EQ(Md5::hexUpper(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Md5::hexUpper("a"), "0CC175B9C0F1B6A831C399E269772661");
    EXPECT_EQ(Md5::hexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Md5::hexUpper("message digest"), "F96B697D7CB7938D525A2F31AAF161D0");
    EXPECT_EQ(Md5::hexUpper("abcdefghijklmnopqrstuvwxyz"), "C3FCD3D76192E4007DFB496CCA67E13B");
    EXPECT_EQ(Md5::hexUpper("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "D174AB98D277D9F5A5611C2C9F419D9F");
    EXPECT_EQ(Md5::hexUpper("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57EDF4A22BE3C955AC49DA2E2107B67A");
}

// Lengths on either side of where the padding needs a second block, of whole blocks,
// and a long input; the digests are those of an independent implementation.
TEST(Md5, LengthsAroundTheBlockBoundaries) {
    const struct {
        size_t size;
        const char* digest;
    } rows[] = {
        {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},      {56, "46C9907FC908EE68B1E7B8E71286A518"},
        {57, "1C805DD236C35CAB25FCB1BC73802C51"},      {63, "A62F6D59E837867693F042F5B8F5A236"},
        {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},      {65, "70BD662E7AEFBDA85A0F7244167B7897"},
        {119, "E84905D4214F4D1CA56C2CDCC152B143"},     {120, "E3EB5A6C8669EA01A8C185B8ABC8A5DC"},
        {127, "ACCE2474D6CC8302120D09C818D17EF7"},     {128, "10B2DA1A82F16D99A81A7203FE9F02CB"},
        {129, "03FEFBBCEBE2959CF2270241AAFE0250"},     {1000003, "1842C03D6FAEB87AEE097C047EAD698B"},
    };
    for (const auto& row : rows) EXPECT_EQ(Md5::hexUpper(pattern(row.size)), row.digest) << row.size;
}

TEST(Md5, RawDigestBytesAndNoData) {
    unsigned char d[Md5::kDigestSize];
    ASSERT_TRUE(Md5::digest("abc", 3, d));
    EXPECT_EQ(d[0], 0x90);
    EXPECT_EQ(d[15], 0x72);
    // No data at all digests as the empty string.
    ASSERT_TRUE(Md5::digest(nullptr, 0, d));
    EXPECT_EQ(d[0], 0xD4);
    EXPECT_EQ(d[15], 0x7E);
}
