// Small log trees against their exact text, XML and HTML renderings, and the
// structural rules of the tree: the entry limit, empty contexts, tag cleaning.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "log/ErrorLog.h"
#include "log/LogBase.h"
#include "log/Logger.h"
#include "base/StringBuffer.h"

namespace {

struct RenderCase {
    const char* name;
    std::function<void(Logger&)> build;
    const char* text;
    const char* xml;
    const char* html;
};

std::string textOf(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    return sb.str();
}
std::string xmlOf(Logger& log) {
    StringBuffer sb;
    log.getLogXml(sb);
    return sb.str();
}
std::string htmlOf(Logger& log) {
    StringBuffer sb;
    log.getLogHtml(sb);
    return sb.str();
}

const RenderCase kCases[] = {
    {"empty log", [](Logger&) {},
     "ZidavevLog:\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\n</blockquote>\r\n"},

    {"method header and failure",
     [](Logger& log) {
         log.enterContext("GetAndSaveMHT");
         log.logData("DllDate", "Jan  9 2014");
         log.logData("ZidavevVersion", "9.5.0.3");
         log.logData("Username", "HOST:user");
         log.logData("Architecture", "Little Endian; 32-bit");
         log.logData("Language", "TOOLCHAIN (32-bit)");
         log.logDataLong("VerboseLogging", 0);
         log.logError("Failed.");
         log.leaveContext();
     },
     "ZidavevLog:\r\n"
     "  GetAndSaveMHT:\r\n"
     "    DllDate: Jan  9 2014\r\n"
     "    ZidavevVersion: 9.5.0.3\r\n"
     "    Username: HOST:user\r\n"
     "    Architecture: Little Endian; 32-bit\r\n"
     "    Language: TOOLCHAIN (32-bit)\r\n"
     "    VerboseLogging: 0\r\n"
     "    Failed.\r\n"
     "  --GetAndSaveMHT\r\n"
     "--ZidavevLog\r\n",
     "<ZidavevLog>\r\n"
     "  <GetAndSaveMHT>\r\n"
     "    <DllDate>Jan  9 2014</DllDate>\r\n"
     "    <ZidavevVersion>9.5.0.3</ZidavevVersion>\r\n"
     "    <Username>HOST:user</Username>\r\n"
     "    <Architecture>Little Endian; 32-bit</Architecture>\r\n"
     "    <Language>TOOLCHAIN (32-bit)</Language>\r\n"
     "    <VerboseLogging>0</VerboseLogging>\r\n"
     "    <error>Failed.</error>\r\n"
     "  </GetAndSaveMHT>\r\n"
     "</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\n"
     "GetAndSaveMHT:<blockquote>\r\n"
     "DllDate: Jan  9 2014<br>\r\n"
     "ZidavevVersion: 9.5.0.3<br>\r\n"
     "Username: HOST:user<br>\r\n"
     "Architecture: Little Endian; 32-bit<br>\r\n"
     "Language: TOOLCHAIN (32-bit)<br>\r\n"
     "VerboseLogging: 0<br>\r\n"
     "Failed.<br>\r\n"
     "</blockquote>\r\n"
     "</blockquote>\r\n"},

    {"empty error text",
     [](Logger& log) {
         log.enterContext("m");
         log.logError("");
         log.leaveContext();
     },
     "ZidavevLog:\r\n  m:\r\n    \r\n  --m\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n  <m>\r\n    <error></error>\r\n  </m>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\nm:<blockquote>\r\n<br>\r\n</blockquote>\r\n</blockquote>\r\n"},

    {"info, plain and nested contexts",
     [](Logger& log) {
         log.enterContext("outer");
         log.logInfo("starting");
         log.enterContext("inner");
         log.logData("k", "v");
         log.logPlain("plain text");
         log.leaveContext();
         log.logInfo("done");
         log.leaveContext();
     },
     "ZidavevLog:\r\n"
     "  outer:\r\n"
     "    starting\r\n"
     "    inner:\r\n"
     "      k: v\r\n"
     "      plain text\r\n"
     "    --inner\r\n"
     "    done\r\n"
     "  --outer\r\n"
     "--ZidavevLog\r\n",
     "<ZidavevLog>\r\n"
     "  <outer>\r\n"
     "    <info>starting</info>\r\n"
     "    <inner>\r\n"
     "      <k>v</k>\r\n"
     "      plain text\r\n"
     "    </inner>\r\n"
     "    <info>done</info>\r\n"
     "  </outer>\r\n"
     "</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\n"
     "outer:<blockquote>\r\n"
     "starting<br>\r\n"
     "inner:<blockquote>\r\n"
     "k: v<br>\r\n"
     "plain text<br>\r\n"
     "</blockquote>\r\n"
     "done<br>\r\n"
     "</blockquote>\r\n"
     "</blockquote>\r\n"},

    {"line feed gets CDATA, a lone CR does not; the text form never breaks a logged line",
     [](Logger& log) {
         log.logData("lf", "a\nb");
         log.logData("cr", "a\rb");
         log.logError("e\r\nSuccess.");
         log.logInfo("i\n--ZidavevLog");
     },
     "ZidavevLog:\r\n  lf: a\\nb\r\n  cr: a\\rb\r\n  e\\r\\nSuccess.\r\n  i\\n--ZidavevLog\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n  <lf><![CDATA[a\nb]]></lf>\r\n  <cr>a\rb</cr>\r\n"
     "  <error><![CDATA[e\r\nSuccess.]]></error>\r\n  <info><![CDATA[i\n--ZidavevLog]]></info>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\nlf: a\nb<br>\r\ncr: a\rb<br>\r\ne\r\nSuccess.<br>\r\ni\n--ZidavevLog<br>\r\n"
     "</blockquote>\r\n"},

    {"markup characters: CDATA in XML, escaped values in HTML, tags left alone",
     [](Logger& log) {
         log.logData("a<b", "x<y & \"q\" 'z'");
         log.logError("tab\there");
         log.logData("quote", "say \"hi\" isn't");
     },
     "ZidavevLog:\r\n"
     "  a<b: x<y & \"q\" 'z'\r\n"
     "  tab\there\r\n"
     "  quote: say \"hi\" isn't\r\n"
     "--ZidavevLog\r\n",
     "<ZidavevLog>\r\n"
     "  <a<b><![CDATA[x<y & \"q\" 'z']]></a<b>\r\n"
     "  <error><![CDATA[tab\there]]></error>\r\n"
     "  <quote>say \"hi\" isn't</quote>\r\n"
     "</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\n"
     "a<b: x&lt;y &amp; &quot;q&quot; 'z'<br>\r\n"
     "tab\there<br>\r\n"
     "quote: say &quot;hi&quot; isn't<br>\r\n"
     "</blockquote>\r\n"},

    {"CDATA end inside a value is split across two sections",
     [](Logger& log) { log.logData("v", "a]]>b"); },
     "ZidavevLog:\r\n  v: a]]>b\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n  <v><![CDATA[a]]]]><![CDATA[>b]]></v>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\nv: a]]&gt;b<br>\r\n</blockquote>\r\n"},

    {"a value holding a whole CDATA section is still wrapped",
     [](Logger& log) { log.logData("v", "<![CDATA[<p>]]>"); },
     "ZidavevLog:\r\n  v: <![CDATA[<p>]]>\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n  <v><![CDATA[<![CDATA[<p>]]]]><![CDATA[>]]></v>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\nv: &lt;![CDATA[&lt;p&gt;]]&gt;<br>\r\n</blockquote>\r\n"},

    {"empty nested context dropped, empty context under the root kept",
     [](Logger& log) {
         log.enterContext("keep");
         log.enterContext("dropped");
         log.leaveContext();
         log.enterContext("kept");
         log.logInfo("x");
         log.leaveContext();
         log.leaveContext();
         log.enterContext("emptyTop");
         log.leaveContext();
     },
     "ZidavevLog:\r\n"
     "  keep:\r\n"
     "    kept:\r\n"
     "      x\r\n"
     "    --kept\r\n"
     "  --keep\r\n"
     "  emptyTop:\r\n"
     "  --emptyTop\r\n"
     "--ZidavevLog\r\n",
     "<ZidavevLog>\r\n"
     "  <keep>\r\n"
     "    <kept>\r\n"
     "      <info>x</info>\r\n"
     "    </kept>\r\n"
     "  </keep>\r\n"
     "  <emptyTop>\r\n"
     "  </emptyTop>\r\n"
     "</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\n"
     "keep:<blockquote>\r\n"
     "kept:<blockquote>\r\n"
     "x<br>\r\n"
     "</blockquote>\r\n"
     "</blockquote>\r\n"
     "emptyTop:<blockquote>\r\n"
     "</blockquote>\r\n"
     "</blockquote>\r\n"},

    {"tag cleaning, null value, null texts",
     [](Logger& log) {
         log.logData(" my tag ", "v");
         log.logData("\t x y \r\n", "v");
         log.logData("a\tb", "v");
         log.logData("nullValue", nullptr);
         log.logData("   ", "dropped");
         log.logData(nullptr, "dropped");
         log.logError(nullptr);
         log.logInfo(nullptr);
         log.logPlain(nullptr);
     },
     "ZidavevLog:\r\n"
     "  my_tag: v\r\n"
     "  x_y: v\r\n"
     "  a\tb: v\r\n"
     "  nullValue: (NULL)\r\n"
     "--ZidavevLog\r\n",
     "<ZidavevLog>\r\n"
     "  <my_tag>v</my_tag>\r\n"
     "  <x_y>v</x_y>\r\n"
     "  <a\tb>v</a\tb>\r\n"
     "  <nullValue>(NULL)</nullValue>\r\n"
     "</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\n"
     "my_tag: v<br>\r\n"
     "x_y: v<br>\r\n"
     "a\tb: v<br>\r\n"
     "nullValue: (NULL)<br>\r\n"
     "</blockquote>\r\n"},

    {"leaving with only the root open changes nothing",
     [](Logger& log) {
         log.leaveContext();
         log.leaveContext();
         log.logInfo("still here");
     },
     "ZidavevLog:\r\n  still here\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n  <info>still here</info>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\nstill here<br>\r\n</blockquote>\r\n"},

    {"clearLog starts again from the root",
     [](Logger& log) {
         log.enterContext("old");
         log.logInfo("gone");
         log.clearLog();
         log.logInfo("new");
     },
     "ZidavevLog:\r\n  new\r\n--ZidavevLog\r\n",
     "<ZidavevLog>\r\n  <info>new</info>\r\n</ZidavevLog>\r\n",
     "ZidavevLog:<blockquote>\r\nnew<br>\r\n</blockquote>\r\n"},
};

}  // namespace

TEST(LogRender, TreesRenderExactly) {
    for (const auto& c : kCases) {
        Logger log;
        c.build(log);
        EXPECT_EQ(textOf(log), c.text) << c.name;
        EXPECT_EQ(xmlOf(log), c.xml) << c.name;
        EXPECT_EQ(htmlOf(log), c.html) << c.name;
    }
}

TEST(LogRender, RenderingsReplaceTheOutputBuffer) {
    Logger log;
    StringBuffer sb("old text");
    log.getLogText(sb);
    EXPECT_EQ(sb.str(), "ZidavevLog:\r\n--ZidavevLog\r\n");
}

TEST(LogRender, EntryRendersNothingWithoutItsParts) {
    // A context with no children list, or an entry with no value, renders as nothing.
    auto entry = LogEntry2::createNewObject();
    EXPECT_EQ(entry->getKind(), 'I');
    StringBuffer out;
    entry->renderLogText(out, 0);
    entry->renderLogXml(out, 0);
    entry->renderLogHtml(out);
    EXPECT_TRUE(out.isEmpty());

    auto ctx = LogEntry2::createNewObject();
    ctx->setContext("c");
    ctx->resetForReuse();  // tag released: the context has no name left
    ctx->renderLogText(out, 0);
    EXPECT_TRUE(out.isEmpty());
}

TEST(LogRender, NeedsCdataTable) {
    struct Case { const char* text; bool cdata; };
    const Case cases[] = {
        {nullptr, false}, {"", false},       {"plain", false}, {"a\rb", false}, {"\"'", false},
        {"a\nb", true},   {"a\tb", true},    {"a&b", true},    {"a>b", true},   {"a<b", true},
        {"]]>", true},    {"<![CDATA[x]]>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogEntry2::needsCdata(c.text), c.cdata) << (c.text ? c.text : "(null)");
}

TEST(LogRender, LoggerAnswers) {
    Logger log;
    EXPECT_FALSE(log.logData("  ", "v"));
    EXPECT_FALSE(log.logData(nullptr, "v"));
    EXPECT_TRUE(log.logData("t", nullptr));
    EXPECT_TRUE(log.logError(nullptr));
    EXPECT_TRUE(log.logInfo("i"));
    EXPECT_TRUE(log.logPlain("p"));
    EXPECT_TRUE(log.enterContext("c"));
    EXPECT_TRUE(log.leaveContext());
    EXPECT_TRUE(log.leaveContext());
    EXPECT_TRUE(log.clearLog());
}

TEST(LogLimit, ContextTakesAtMostTenThousandEntries) {
    ErrorLog log;
    log.enterContext("full");
    for (size_t i = 0; i < LogEntry2::kMaxChildren; ++i) log.logInfo("x");
    const LogEntry2* full = log.getRoot()->lastChild();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->numChildren(), 10000u);

    log.logInfo("dropped");
    log.logData("dropped", "v");
    log.logError("dropped");
    log.logPlain("dropped");
    EXPECT_EQ(full->numChildren(), 10000u);
    EXPECT_FALSE(full->canAddChild());

    // A refused context opens nothing; what is logged inside it is dropped, nested
    // contexts included, and its leaveContext closes nothing.
    log.enterContext("refused");
    EXPECT_EQ(log.numOpenContexts(), 2u);
    log.logInfo("dropped");
    log.enterContext("nested");
    log.logInfo("dropped");
    log.leaveContext();
    log.leaveContext();
    EXPECT_EQ(log.numOpenContexts(), 2u);
    EXPECT_EQ(full->numChildren(), 10000u);
    EXPECT_EQ(full->lastChild()->getKind(), 'I');
    EXPECT_EQ(full->lastChild()->getValue()->str(), "x");

    // The leaveContext after that closes the full context itself.
    log.leaveContext();
    EXPECT_EQ(log.numOpenContexts(), 1u);
    log.logInfo("at root");
    EXPECT_EQ(log.getRoot()->numChildren(), 2u);
    EXPECT_EQ(log.getRoot()->lastChild()->getValue()->str(), "at root");
}

TEST(LogLimit, RootIsLimitedToo) {
    Logger log;
    for (size_t i = 0; i < LogEntry2::kMaxChildren + 5; ++i) log.logData("n", "1");
    StringBuffer text;
    log.getLogText(text);
    EXPECT_EQ(text.countChar('\n'), 10000u + 2u);
}

TEST(LogLimit, ClearLogForgetsRefusedContexts) {
    ErrorLog log;
    for (size_t i = 0; i < LogEntry2::kMaxChildren; ++i) log.logInfo("x");
    log.enterContext("refused");
    log.clearLog();
    log.enterContext("fresh");
    log.logInfo("in fresh");
    EXPECT_EQ(log.numOpenContexts(), 2u);
    log.leaveContext();
    EXPECT_EQ(log.numOpenContexts(), 1u);
    EXPECT_EQ(log.getRoot()->numChildren(), 1u);
}

TEST(LogContextExitor, PairsEnterAndLeave) {
    Logger log;
    {
        LogContextExitor outer(log, "outer");
        log.logInfo("a");
        {
            LogContextExitor none(static_cast<LogBase*>(nullptr), "never");
            LogContextExitor disabled(log, "disabled", false);
            LogContextExitor enabled(&log, "enabled", true);
            log.logInfo("b");
        }
        log.logInfo("c");
    }
    log.logInfo("d");
    EXPECT_EQ(textOf(log),
              "ZidavevLog:\r\n"
              "  outer:\r\n"
              "    a\r\n"
              "    enabled:\r\n"
              "      b\r\n"
              "    --enabled\r\n"
              "    c\r\n"
              "  --outer\r\n"
              "  d\r\n"
              "--ZidavevLog\r\n");
}

TEST(LogNull, KeepsNothingAndAnswersTrue) {
    LogNull log;
    EXPECT_TRUE(log.logError("e"));
    EXPECT_TRUE(log.logInfo("i"));
    EXPECT_TRUE(log.logPlain("p"));
    EXPECT_TRUE(log.logData("t", "v"));
    EXPECT_TRUE(log.enterContext("c"));
    EXPECT_TRUE(log.leaveContext());
    EXPECT_TRUE(log.clearLog());
    EXPECT_TRUE(log.saveLogXml("/nonexistent/dir/file.xml"));
    EXPECT_TRUE(log.logDataLong("n", 5));
    StringBuffer sb("untouched");
    log.getLogText(sb);
    log.getLogXml(sb);
    log.getLogHtml(sb);
    EXPECT_EQ(sb.str(), "untouched");
}
