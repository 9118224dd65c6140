#include "html/TagCleaning.h"

#include <string>

#include "base/AsciiCase.h"
#include "base/ExtPtrArray.h"
#include "base/ParseEngine.h"
#include "html/HtmlLimits.h"
#include "html/HtmlWhiteSpace.h"
#include "html/Iso2022JpRuns.h"
#include "log/LogBase.h"

namespace {

using htmllimits::kMaxCleanedAttributes;
using htmlspace::kWhite;

bool isQuote(char c) { return c == '"' || c == '\''; }

// Ends a cleaning that may have taken line breaks into the tag: one line, no CRs.
void flattenLines(StringBuffer& out) {
    out.removeChar('\r');
    out.replaceChar('\n', ' ');
}

void logStep(LogBase* log, const char* key, const StringBuffer& out) {
    if (log) log->logData(key, out.getString());
}

// A quoted value: the text after the opening quote up to the next q that is not
// directly preceded by a backslash (or the end). The cursor stops on that q.
void captureQuotedValue(ParseEngine& pe, char q, StringBuffer& out) {
    std::string_view rest = pe.rest();
    size_t i = 0;
    for (; i < rest.size(); ++i) {
        if (rest[i] == q && (i == 0 || rest[i - 1] != '\\')) break;
    }
    out.appendBytes(rest.data(), i);
    pe.advance(i);
}

} // namespace

bool cleanTagAtCursor(ParseEngine& pe, StringBuffer& out, LogBase* log) {
    out.clear();
    if (!pe.seekChar('<')) {
        logStep(log, "clean_tag_1", out);
        return false;
    }
    out.appendChar('<');
    pe.advance();
    pe.skipWhitespace();
    // The name runs to the next white space; a tag without attributes takes its '>' in.
    pe.captureUntilAnyOf(kWhite, out);
    pe.skipWhitespace();
    if (!pe.atEnd() && pe.peek() == '>') {
        out.appendChar('>');
        pe.advance();
        logStep(log, "clean_tag_2", out);
        return true;
    }

    int counted = 0;
    StringBuffer attr, value;
    for (;;) {
        attr.setString(" ");
        pe.skipRunOfAny('"', '\'', '"', '\'');
        pe.captureUntilAnyOf(" \t\r\n>=", attr);
        pe.skipWhitespace();
        const bool end = pe.atEnd();
        const char c = pe.peek();

        if (!end && ascii::isAlpha(c)) {
            // An attribute without a value; the next one begins at c.
            out.append(attr);
            continue;
        }
        if (!end && c == '>') {
            out.append(attr);
            out.appendChar('>');
            pe.advance();
            logStep(log, "clean_tag_6", out);
            return true;
        }
        if (!end && c == '=') {
            out.append(attr);
            out.appendChar('=');
            pe.advance();
            pe.skipWhitespace();
            if (!pe.atEnd() && pe.peek() == '\\') pe.advance();
            char closing;
            const char q = pe.peek();
            if (!pe.atEnd() && isQuote(q)) {
                pe.advance();
                out.appendChar(q);
                captureQuotedValue(pe, q, out);
                // Quotes escaped as in a script string would end the value early in
                // any reader; they become character references.
                out.replaceAll("\\\"", "&quot;");
                closing = q;
            } else {
                value.clear();
                pe.captureUntilAnyOf("\r\n >", value);
                closing = value.containsChar('"') ? '\'' : '"';
                out.appendChar(closing);
                out.append(value);
            }
            pe.skipWhitespace();
            if (!pe.atEnd() && isQuote(pe.peek())) pe.advance();
            if (out.lastChar() == '\\') out.shorten(1);
            out.appendChar(closing);
            pe.skipWhitespace();
            if (!pe.atEnd() && pe.peek() == '>') {
                out.appendChar('>');
                pe.advance();
                flattenLines(out);
                logStep(log, "clean_tag_4", out);
                return true;
            }
            if (++counted >= kMaxCleanedAttributes) {
                out.appendChar('>');
                flattenLines(out);
                logStep(log, "clean_tag_5", out);
                return false;
            }
            continue;
        }
        // Anything else, the end of the text included, ends the tag here.
        out.trimWhitespace();
        if (out.lastChar() != '>') out.appendChar('>');
        flattenLines(out);
        logStep(log, "clean_tag_3", out);
        return false;
    }
}

void cleanTagText(std::string_view tag, StringBuffer& out, LogBase* log) {
    if (log) {
        std::string text(tag);
        log->logData("cleaning_tag", text.c_str());
    }
    ParseEngine pe(tag);
    cleanTagAtCursor(pe, out, log);
}

void cleanTagText(const char* tag, StringBuffer& out, LogBase* log) {
    cleanTagText(tag ? std::string_view(tag) : std::string_view(), out, log);
}

void cleanTagIso2022Aware(std::string_view tag, StringBuffer& out, bool iso2022Jp) {
    if (!iso2022Jp) {
        cleanTagText(tag, out, nullptr);
        return;
    }
    StringBuffer copy(tag);
    ExtPtrArray<StringBuffer> runs;
    protectIso2022Runs(copy, runs);
    cleanTagText(copy.view(), out, nullptr);
    restoreIso2022Runs(out, runs);
}

namespace {

// Where a tag whose cleaning stopped at pos, short of a '>', ends: the first '>'
// from pos that does not stand inside a quoted attribute value (a quote right after
// '=' and white space opens one). npos when there is none.
size_t tagEndAfter(std::string_view t, size_t pos) {
    for (size_t i = pos; i < t.size(); ++i) {
        char c = t[i];
        if (c == '>') return i + 1;
        if (c != '=') continue;
        size_t v = i + 1;
        while (v < t.size() && kWhite.find(t[v]) != std::string_view::npos) ++v;
        if (v < t.size() && isQuote(t[v])) {
            size_t close = t.find(t[v], v + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close;
        }
    }
    return std::string_view::npos;
}

// tagLength over the first `window` bytes; false when cleaning reached the end of the
// window, so that more of the text could change where it ends.
bool tagLengthWithin(std::string_view tag, size_t window, bool iso2022Jp, size_t& length) {
    std::string_view w = tag.substr(0, window);
    const bool whole = window >= tag.size();
    StringBuffer text(w);
    if (iso2022Jp) {
        ExtPtrArray<StringBuffer> runs;
        protectIso2022Runs(text, runs);
    }
    ParseEngine pe(text.view());
    StringBuffer cleaned;
    bool onClose = cleanTagAtCursor(pe, cleaned, nullptr);
    size_t end = pe.pos();
    if (!onClose) end = tagEndAfter(text.view(), end);
    if (end == std::string_view::npos || (!onClose && pe.pos() >= text.getSize())) {
        if (!whole) return false;
        length = tag.size();
        return true;
    }
    length = iso2022Jp ? unprotectedPosition(w, end) : end;
    if (length > tag.size()) length = tag.size();
    return true;
}

}  // namespace

size_t tagLength(std::string_view tag, bool iso2022Jp) {
    // Cleaning looks no further than it must; it is tried on a growing part of the
    // tag, so that a tag that ends early costs what it holds, not what was read.
    // (An ISO-2022-JP tag is cleaned whole: a cut could split one of its runs.)
    size_t window = iso2022Jp ? tag.size() : 1024;
    for (;;) {
        size_t length = 0;
        if (tagLengthWithin(tag, window, iso2022Jp, length)) return length;
        window *= 4;
    }
}
