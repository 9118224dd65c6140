// A program that knows only the public header: create the component, set its
// properties, call both operations and read the log.
#include "component/ZkMht.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

TEST(PublicHeader, CreateConfigureAndCall) {
    ZkMht mht;
    mht.put_Utf8(true);
    mht.put_EmbedImages(true);
    mht.put_UseCids(false);
    mht.put_FetchFromCache(false);
    mht.put_UpdateCache(false);
    mht.put_CacheLevels(0);
    mht.put_ReadTimeout(5);
    mht.put_SocksVersion(0);
    mht.put_SocksPort(1080);
    mht.put_WebSiteLogin("someone");

    const std::string missing = std::string(::testing::TempDir()) + "/webkeep-no-such-page.html";
    EXPECT_FALSE(mht.GetAndSaveMHT(missing.c_str(), (missing + ".mht").c_str()));
    const char* log = mht.lastErrorText();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::strncmp(log, "ZidavevLog:\r\n  GetAndSaveMHT:\r\n", 31), 0);
    EXPECT_NE(std::strstr(log, "    Failed.\r\n"), nullptr);
    std::FILE* f = std::fopen((missing + ".mht").c_str(), "rb");
    EXPECT_EQ(f, nullptr);  // a failed capture writes no file
    if (f) std::fclose(f);

    EXPECT_FALSE(mht.UnpackMHT((missing + ".mht").c_str(), "", "default.html", ""));
    log = mht.lastErrorText();
    ASSERT_NE(log, nullptr);
    EXPECT_NE(std::strstr(log, "    PartsDir: \r\n"), nullptr);
    EXPECT_NE(std::strstr(log, "    Unpack failed.\r\n"), nullptr);
}
