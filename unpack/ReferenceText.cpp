/*
 * Edits URLs and the text around them in three independent ways: decoding an address in place,
 * cutting the path out of one, and replacing references in a text. The whole-word replacement
 * builds its result in a separate string and respects case, while the attribute-aware one edits
 * the page directly, ignores case and adds to a running count.
 */
#include "unpack/ReferenceText.h"

#include "base/StringBuffer.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "unpack/UrlWords.h"

namespace unpackutil {

void urlDecodeInPlace(StringBuffer& s) { s.setString(decodeUrlForm(s.view())); }

std::string getUrlPath(std::string_view url) {
    size_t p = url.find("://");
    size_t hostStart = (p == std::string_view::npos) ? 0 : p + 3;
    size_t pathStart = url.find_first_of("/?#", hostStart);
    if (pathStart == std::string_view::npos || url[pathStart] != '/') return "/";
    size_t end = url.find_first_of("?#", pathStart);
    return std::string(url.substr(pathStart, end == std::string_view::npos ? std::string_view::npos : end - pathStart));
}

int replaceAllWholeWordUrl(StringBuffer& text, std::string_view from, std::string_view to) {
    // An empty search string would match without moving searchStart forward, so the loop would
    // never end.
    if (from.empty()) return 0;
    const std::string& s = text.str();
    std::string out;
    size_t copied = 0;     // text before this is already in out
    size_t searchStart = 0;
    int count = 0;
    while (searchStart <= s.size()) {
        size_t p = s.find(from.data(), searchStart, from.size());
        if (p == std::string::npos) break;
        size_t end = p + from.size();
        bool afterOk = end >= s.size() || !unpackrefs::isUrlWordByte(static_cast<unsigned char>(s[end]));
        bool beforeOk = p == searchStart || p == 0 || !unpackrefs::isUrlWordByte(static_cast<unsigned char>(s[p - 1]));
        if (afterOk && beforeOk) {
            out.append(s, copied, p - copied);
            out.append(to.data(), to.size());
            copied = end;
            searchStart = end;
            ++count;
        } else {
            // Advancing one byte, not past the whole match, keeps an overlapping occurrence
            // findable.
            searchStart = p + 1;
        }
    }
    if (count == 0) return 0;
    out.append(s, copied, std::string::npos);
    // text changes only here, after the last read from s, which may refer to its storage.
    text.setString(out);
    return count;
}

} // namespace unpackutil

void replaceAndCount(StringBuffer& html, const char* fromAttr, const char* toAttr, StringBuffer& search,
                     StringBuffer& replacement, int& count, LogBase& log) {
    if (fromAttr && toAttr) {
        // Both buffers belong to the caller and keep this change after the call.
        search.replaceFirst(fromAttr, toAttr);
        replacement.replaceFirst(fromAttr, toAttr);
    }
    int k = html.replaceAllNoCase(search.view(), replacement.view());
    count += k;
    if (log.m_verboseLogging) {
        LogContextExitor c(log, "replace");
        log.logDataSb("searchStr", search);
        log.logDataSb("replaceStr", replacement);
        log.logDataLong("numReplaced", k);
    }
    if (search.containsChar(' ')) {
        // Works on a copy, so search keeps its blanks; "a b.gif" is looked for again as
        // "a%20b.gif".
        StringBuffer encoded(search);
        encoded.replaceAll(" ", "%20");
        k = html.replaceAllNoCase(encoded.view(), replacement.view());
        count += k;
        if (log.m_verboseLogging) {
            LogContextExitor c(log, "replaceSP");
            log.logDataSb("searchStr", encoded);
            log.logDataSb("replaceStr", replacement);
            log.logDataLong("numReplaced", k);
        }
    }
}
