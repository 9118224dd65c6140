/*
 * Checks the last pass over a captured page, which turns "cid:" references back into the addresses
 * recorded for them. Each test records addresses by key, runs finalCidPass once over the HTML and
 * compares the text; references with no recorded key must stay as they are.
 */
#include "capture/Mhtml.h"
#include "log/LogBase.h"

#include <gtest/gtest.h>

namespace {
const char kCidA[] = "cid:CID-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const char kCidB[] = "cid:CID-11111111-2222-3333-4444-555555555555";
}  // namespace

TEST(FinalCidPass, PutsAddressesBackForImagesThatDidNotBecomeParts) {
    Mhtml m;
    LogNull log;
    m.parts().recordImageAddress(kCidA, "http://h/a.gif");
    m.parts().recordImageAddress(kCidB, "http://h/b.gif");
    // A bare "cid:" and the shorter "cid" must not act as keys: the two lone "cid:" at the end of
    // the page have to survive.
    m.parts().recordImageAddress("cid:", "http://h/empty.gif");
    m.parts().recordImageAddress("cid", "http://h/short.gif");
    std::string page = std::string("<img src=\"") + kCidA + "\"><img src=\"" + kCidB + "\"><img src=\"" + kCidA +
                       "\"><img src=\"cid:CID-kept\"> cid: cid:";
    StringBuffer html(page);
    m.parts().finalCidPass(html, nullptr, log);
    EXPECT_EQ(html.str(),
              "<img src=\"http://h/a.gif\"><img src=\"http://h/b.gif\"><img src=\"http://h/a.gif\">"
              "<img src=\"cid:CID-kept\"> cid: cid:");
}

TEST(FinalCidPass, EmptyMapLeavesText) {
    Mhtml m;
    LogNull log;
    StringBuffer html(std::string("x ") + kCidA);
    m.parts().finalCidPass(html, nullptr, log);
    EXPECT_EQ(html.str(), std::string("x ") + kCidA);
}

TEST(FinalCidPass, ManyKeysOverALargePageInOnePass) {
    Mhtml m;
    LogNull log;
    std::string page;
    for (int i = 0; i < 20000; ++i) {
        char key[64];
        // Fixed width keeps any key from being the start of another; 19999 becomes 00004e1f.
        std::snprintf(key, sizeof key, "cid:CID-%08x-0000-0000-0000-000000000000", i);
        m.parts().recordImageAddress(key, "http://h/" + std::to_string(i) + ".gif");
        page += "<img src=\"";
        page += key;
        page += "\">";
    }
    StringBuffer html(page);
    m.parts().finalCidPass(html, nullptr, log);
    EXPECT_EQ(html.str().find("cid:"), std::string::npos);
    EXPECT_NE(html.str().find("<img src=\"http://h/19999.gif\">"), std::string::npos);
}
