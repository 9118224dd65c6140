// The total size of what a capture keeps: resources past the limit are left out with
// a log line, the capture goes on, and the archive holds the rest, readable. The
// engine is given a small limit so the case stays small.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingLog.h"
#include "capture/Mhtml.h"
#include "capture_test_support.h"
#include "mime/mime_check_util.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

std::string png(size_t size, char fill) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    b.append(size - b.size(), fill);
    return b;
}

const char* const kLeftOut = "error:The capture's resources are too large altogether; this one is left out.";

}  // namespace

TEST(PartBudget, ResourcesPastTheTotalAreLeftOutAndTheCaptureGoesOn) {
    TempFolder files("webkeep_budget");
    files.write("a.png", png(1000, 'a'));
    files.write("b.png", png(1000, 'b'));
    files.write("c.png", png(1000, 'c'));
    files.write("s.css", std::string("p { color: red }\n") + std::string(600, ' '));
    struct Row {
        const char* name;
        const char* body;
        size_t limit;
        std::vector<std::string> kept;
        size_t leftOut;
    };
    const Row rows[] = {
        {"within", "<img src=\"a.png\"><img src=\"b.png\"><img src=\"c.png\">", 3000, {"a.png", "b.png", "c.png"}, 0},
        {"past", "<img src=\"a.png\"><img src=\"b.png\"><img src=\"c.png\">", 2500, {"a.png", "b.png"}, 1},
        // A sheet taken into the page counts too, and comes first.
        {"sheet", "<link rel=\"stylesheet\" href=\"s.css\"><img src=\"a.png\"><img src=\"b.png\">", 2000,
         {"a.png"}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string page = files.dir + "/page-" + r.name + ".html";
        files.write(std::string("page-") + r.name + ".html",
                    std::string("<html><head><title>t</title></head><body>") + r.body + "</body></html>");
        Mhtml m;
        m.fetcher().setMaxTotalPartBytes(r.limit);
        RecordingLog log;
        StringBuffer out;
        ASSERT_TRUE(m.convertFileUtf8(page.c_str(), "", out, log));

        size_t leftOut = 0;
        for (const std::string& line : log.lines) leftOut += line == kLeftOut;
        EXPECT_EQ(leftOut, r.leftOut);
        if (r.leftOut) {
            EXPECT_TRUE(log.contains("maxTotalPartBytes=" + std::to_string(r.limit)));
        }

        DataBuffer archive(out.getString(), out.getSize());
        const std::string summary = mimecheck::readBack(archive, mimecheck::Reader::GMime);
        EXPECT_NE(summary.find("\"defects\":[]"), std::string::npos) << summary;
        std::vector<std::string> kept;
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            if (summary.find(std::string("\"name\":\"") + name + "\"") != std::string::npos) kept.push_back(name);
        }
        EXPECT_EQ(kept, r.kept);
    }
}
