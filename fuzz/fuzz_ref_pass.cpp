// Runs the frame and image passes over arbitrary page text, on a web page and on a
// local one, in UTF-8 and in ISO-2022-JP, with and without Content-IDs. Text outside
// the matched tags must come through unchanged, so a page without any "<" must be
// returned byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);

    static Mhtml engine;
    LogNull log;
    engine.document().resetContextStack();
    while (engine.document().frameDepth()) engine.document().popFrame();
    engine.document().setLocalPage((mode & 1) != 0);
    engine.document().setNetworkCapture(!engine.document().isLocalPage());
    engine.setUseCids((mode & 2) != 0);
    engine.document().pageCharset().setByCodePage((mode & 4) ? 50220 : ((mode & 8) ? 1252 : 65001));
    engine.document().setPageUrl(engine.document().isLocalPage() ? "" : "http://h/a/page.html");
    if (!engine.document().isLocalPage()) engine.document().setRootAndBaseUrl("http://h/a/page.html", nullptr);

    StringBuffer html(page);
    engine.getFrameUrlsAndUpdate("<frame ", html, log);
    engine.getFrameUrlsAndUpdate("<iframe ", html, log);
    engine.getImageUrlsAndUpdate2("<img", html, log);
    engine.getImageUrlsAndUpdate2("<v:", html, log);

    if (page.find('<') == std::string::npos && html.str() != page) __builtin_trap();
    engine.parts().forgetImageAddresses();
    return 0;
}
