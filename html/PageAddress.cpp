/*
 * Looks for a page extension anywhere in the text, then, for a web address, again from its path
 * on.
 */
#include "html/PageAddress.h"

#include "base/AsciiCase.h"

bool isPageUrl(std::string_view url) {
    static constexpr std::string_view kPageTexts[] = {".htm", ".asp", ".cfm", ".jsp", ".php"};
    auto holdsPageText = [](std::string_view s) {
        for (auto t : kPageTexts)
            if (ascii::findNoCase(s, t) != std::string_view::npos) return true;
        return false;
    };
    if (!holdsPageText(url)) return false;
    if (!ascii::startsWithNoCase(url, "http")) return true;
    size_t first = url.find('/');
    if (first == std::string_view::npos) return true;
    size_t hostEnd = url.find('/', first + 2);
    if (hostEnd == std::string_view::npos) return true;
    return holdsPageText(url.substr(hostEnd));
}

bool isPageUrl(const char* url) { return isPageUrl(url ? std::string_view(url) : std::string_view()); }
