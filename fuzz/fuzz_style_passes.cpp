// Runs the style passes and the other tag passes over arbitrary page text: style
// elements set aside (their imports read but never fetched) and put back, background
// images in style text and in tags, mouse-over images, script and input sources, and
// the absolute-address pass (in one scan, checked against the kinds one by one). A
// page without any '<' and without the words the style pass reads must come back byte
// for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "html/MediaList.h"
#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);

    static Mhtml engine;
    LogNull log;
    engine.document().resetContextStack();
    engine.document().setLocalPage((mode & 1) != 0);
    engine.document().setNetworkCapture(!engine.document().isLocalPage());
    engine.setUseCids((mode & 2) != 0);
    engine.setEmbedImages((mode & 4) == 0, false);
    engine.document().pageCharset().setByCodePage((mode & 8) ? 50220 : 65001);
    engine.document().setPageUrl(engine.document().isLocalPage() ? "" : "http://h/a/page.html");
    if (!engine.document().isLocalPage()) engine.document().setRootAndBaseUrl("http://h/a/page.html", nullptr);
    engine.styles().setStyleSheetBaseUrl("");
    // A full import chain: every import rule is read and then dropped, so nothing is
    // fetched.
    while (engine.styles().importDepth() < StyleInliner::kMaxImportDepth)
        engine.styles().pushImport("http://h/never.css");

    StringBuffer html(page);
    XString baseDir;
    ExtPtrArray<StringBuffer> styles;
    engine.styles().extractStyles(html, true, baseDir, styles, log);
    engine.updateSrcRefs("<script", html, log);
    engine.updateSrcRefs("<input", html, log);
    static const Mhtml::AbsoluteUrlKind kinds[] = {
        {"<area", "HREF"}, {"<a ", "HREF"},    {"<a\r", "HREF"},    {"<a\n", "HREF"},
        {"<a\t", "HREF"},  {"<embed", "SRC"}, {"<form", "ACTION"},
    };
    // The one-scan form must give what the kinds one after another give.
    StringBuffer kindByKind(html.view());
    for (const auto& k : kinds) engine.makeAbsoluteUrls(k.tag, k.attr, kindByKind, log);
    engine.makeAbsoluteUrls(kinds, sizeof kinds / sizeof kinds[0], html, log);
    if (html.str() != kindByKind.str()) __builtin_trap();
    engine.updateMouseOvers(html, log);
    engine.updateTagBackgroundImage2("<body", html, log);
    engine.updateTagBackgroundImage2("<td", html, log);
    engine.restoreStyles(html, styles);

    mediaListReachesScreen(page);
    StringBuffer css(page), noPath;
    engine.styles().updateStyleBgImages_2(css, noPath, log);

    bool plain = page.find('<') == std::string::npos && ascii::findNoCase(page, "background") == std::string::npos;
    if (plain && (html.str() != page || css.str() != page)) __builtin_trap();
    return 0;
}
