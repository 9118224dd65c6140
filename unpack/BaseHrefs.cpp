#include "unpack/BaseHrefs.h"

#include "base/AsciiCase.h"
#include "html/AttributeValues.h"
#include "html/UrlResolution.h"
#include "unpack/ReferenceValues.h"
#include "unpack/RewriteOutput.h"

namespace unpackrefs {

namespace {

constexpr size_t npos = std::string_view::npos;

// The end of the tag whose attributes start at k: the first '>' outside quoted
// attribute values, or the end of the text.
size_t baseTagEnd(std::string_view html, size_t k) {
    const size_t n = html.size();
    size_t end = k;
    char quote = 0;
    while (end < n && (quote || html[end] != '>')) {
        if (quote && html[end] == quote) quote = 0;
        else if (!quote && (html[end] == '"' || html[end] == '\'')) quote = html[end];
        ++end;
    }
    return end;
}

// The href attribute of the tag whose attributes are html[k, end): name, '=', value
// (quoted or not), blanks allowed. [hrefStart, hrefEnd) takes the blanks before it
// too; value receives its value. False when the tag has none.
bool baseHref(std::string_view html, size_t k, size_t end, size_t& hrefStart, size_t& hrefEnd,
              std::string_view& value) {
    for (size_t a = k; a + 4 <= end; ++a) {
        if (!(ascii::isSpace(html[a - 1]) || html[a - 1] == '"' || html[a - 1] == '\'') ||
            !ascii::startsWithNoCase(html.substr(a), "href"))
            continue;
        size_t v = a + 4;
        while (v < end && ascii::isSpace(html[v])) ++v;
        if (v >= end || html[v] != '=') continue;
        ++v;
        while (v < end && ascii::isSpace(html[v])) ++v;
        size_t ve;
        if (v < end && (html[v] == '"' || html[v] == '\'')) {
            ve = html.find(html[v], v + 1);
            if (ve == npos || ve > end) return false;
            value = html.substr(v + 1, ve - v - 1);
            ++ve;
        } else {
            ve = v;
            while (ve < end && !ascii::isSpace(html[ve])) ++ve;
            value = html.substr(v, ve - v);
        }
        // The blanks before it go with it.
        hrefStart = a;
        while (hrefStart > k && ascii::isSpace(html[hrefStart - 1])) --hrefStart;
        hrefEnd = ve;
        return true;
    }
    return false;
}

}  // namespace

bool isResolvableBase(std::string_view base) {
    UrlReference parts;
    splitUrlReference(base, parts);
    return parts.hasScheme && (parts.hasAuthority || (!parts.path.empty() && parts.path[0] == '/'));
}

bool baseSendsReferencesAway(std::string_view base) {
    // Resolved against a file in some folder, the base must name that folder.
    static const char kFile[] = "file:///folder/page.html";
    std::string where = resolved(kFile, trimmedValue(base));
    size_t end = where.find_first_of("?#");
    if (end != std::string::npos) where.resize(end);
    size_t slash = where.rfind('/');
    return slash == std::string::npos || std::string_view(where).substr(0, slash + 1) != "file:///folder/";
}

std::string withoutBaseHrefsSendingAway(std::string_view html) {
    Output out(html);
    size_t i = 0;
    const size_t n = html.size();
    bool changed = false;
    while ((i = ascii::findNoCase(html, "<base", i)) != npos) {
        size_t k = i + 5;
        if (k < n && !(ascii::isSpace(html[k]) || html[k] == '>' || html[k] == '/')) {
            i = k;
            continue;
        }
        const size_t end = baseTagEnd(html, k);
        size_t hrefStart = npos, hrefEnd = npos;
        std::string_view value;
        if (baseHref(html, k, end, hrefStart, hrefEnd, value) &&
            baseSendsReferencesAway(decodeCharacterReferences(value))) {
            // Only the href goes; a tag that holds nothing else goes as a whole.
            std::string rest = std::string(html.substr(k, hrefStart - k)) +
                               std::string(html.substr(hrefEnd, end - hrefEnd));
            bool empty = true;
            for (char ch : rest) empty = empty && (ascii::isSpace(ch) || ch == '/');
            size_t resume = end < n ? end + 1 : n;
            if (empty) out.replace(i, std::string_view(), resume);
            else out.replace(hrefStart, std::string_view(), hrefEnd);
            changed = true;
        }
        i = end;
    }
    if (!changed) return std::string(html);
    return out.finish(nullptr);
}

}  // namespace unpackrefs
