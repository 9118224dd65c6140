// Response header parsing of the HTTP client, the URL parser wrapper and the
// default redirect resolver on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/LogBase.h"
#include "http/HttpControl.h"
#include "http/HttpResult.h"
#include "http/UrlObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    HttpResult r;
    r.setResponseHeader(StringBuffer(text));
    StringBuffer out;
    r.getHeaderField("Content-Type", out);
    r.getHeaderFieldAttr("Cache-Control", "max-age", out);
    r.getCharset(out);
    r.getHeaderText(out);

    size_t cut = text.find('\n');
    std::string first = text.substr(0, cut);
    std::string rest = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    LogNull log;
    UrlObject u;
    if (u.loadUrl(first.c_str(), log)) u.getOrigin(out);
    std::string joined = HttpControl::defaultRedirectResolver(first, rest);
    (void)joined;
    return 0;
}
