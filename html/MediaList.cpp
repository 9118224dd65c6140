/*
 * Tries the comma-separated queries of a media list in turn and answers true at the first one that
 * a screen can satisfy.
 */
#include "html/MediaList.h"

#include "base/AsciiCase.h"
#include "html/HtmlWhiteSpace.h"

using htmlspace::trimWhite;

bool mediaListReachesScreen(std::string_view media) {
    media = trimWhite(media);
    if (media.empty()) return true;
    if (media.find_first_of("{};") != std::string_view::npos) return false;
    size_t from = 0;
    while (from <= media.size()) {
        size_t comma = media.find(',', from);
        if (comma == std::string_view::npos) comma = media.size();
        std::string_view query = trimWhite(media.substr(from, comma - from));
        // After the last query this is size + 1, which ends the loop.
        from = comma + 1;
        if (query.empty()) continue;
        bool negated = false;
        if (ascii::startsWithNoCase(query, "only") && query.size() > 4 && ascii::isSpace(query[4])) {
            query = trimWhite(query.substr(4));
        } else if (ascii::startsWithNoCase(query, "not") && query.size() > 3 && ascii::isSpace(query[3])) {
            negated = true;
            query = trimWhite(query.substr(3));
        }
        // A query of features alone is for every type.
        if (query.empty() || query.front() == '(') return true;
        size_t typeEnd = query.find_first_of(" \t\r\n(");
        std::string_view type = query.substr(0, typeEnd);
        bool screen = ascii::equalsNoCase(type, "screen") || ascii::equalsNoCase(type, "all");
        bool moreFeatures = typeEnd != std::string_view::npos;
        // A negated query fails only for a bare screen or all: "not print" passes, and so does
        // "not screen and (color)", since a screen without colour still meets it.
        if (negated ? (!screen || moreFeatures) : screen) return true;
    }
    return false;
}
