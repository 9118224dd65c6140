#include "unpack/ReferenceRewriter.h"

#include "base/AsciiCase.h"
#include "css/SheetReferences.h"
#include "html/UrlResolution.h"
#include "unpack/ReferenceValues.h"
#include "unpack/RewriteOutput.h"
#include "unpack/UrlWords.h"

#include <algorithm>
#include <cstdint>

namespace unpackrefs {

namespace {

constexpr size_t npos = std::string_view::npos;

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii::toLower(c);
    return out;
}

// A reference as written inside url(...): its parentheses percent-encoded too, so
// that a name holding ')' cannot end an unquoted url( early.
std::string urlFunctionReference(const std::string& ref) {
    if (ref.find_first_of("()") == std::string::npos) return ref;
    std::string out;
    for (char c : ref) {
        if (c == '(') out += "%28";
        else if (c == ')') out += "%29";
        else out.push_back(c);
    }
    return out;
}

bool startsWithAt(std::string_view s, size_t pos, std::string_view prefix) {
    return pos <= s.size() && ascii::startsWithNoCase(s.substr(pos), prefix);
}

// A byte that may stand inside an attribute name.
bool isNameByte(char c) { return ascii::isAlnum(c) || c == '-' || c == '_' || c == ':' || c == '.'; }

// The first place at or after a position where something is found, remembered: a
// scan that asks again from a later position before that place gets the same answer
// without searching again, so repeated unclosed openers cost one search, not one each.
class NextFinder {
public:
    template <typename Search>
    size_t from(size_t pos, Search search) {
        if (m_valid && pos >= m_from && (m_at == npos || pos <= m_at)) return m_at;
        m_valid = true;
        m_from = pos;
        m_at = search(pos);
        return m_at;
    }

private:
    bool m_valid = false;
    size_t m_from = 0, m_at = npos;
};

// The searches of one pass over a text, each remembered as above.
class Searches {
public:
    explicit Searches(std::string_view text) : m_text(text) {}
    size_t styleClose(size_t pos) {
        return m_styleClose.from(pos, [this](size_t p) { return ascii::findNoCase(m_text, "</style", p); });
    }
    // '"' or '\''.
    size_t chr(char c, size_t pos) {
        NextFinder& f = c == '"' ? m_dquote : m_squote;
        return f.from(pos, [this, c](size_t p) { return m_text.find(c, p); });
    }
    // The end of an unquoted attribute value: a blank or '>'.
    size_t valueEnd(size_t pos) {
        return m_valueEnd.from(pos, [this](size_t p) {
            while (p < m_text.size() && !ascii::isSpace(m_text[p]) && m_text[p] != '>') ++p;
            return p;
        });
    }

private:
    std::string_view m_text;
    NextFinder m_styleClose, m_dquote, m_squote, m_valueEnd;
};

// The attributes whose values are references.
struct RefAttribute {
    const char* name;
    size_t nameLength;
};
const RefAttribute kRefAttributes[] = {{"src", 3}, {"href", 4}, {"background", 10}, {"action", 6}};

// A reference attribute at i: its name, '=' and value, blanks allowed around '='.
// The value is [valueStart, valueEnd); quote is '"', '\'' or 0 (unquoted); end is
// where the attribute ends (past a closing quote). The form src="..." is taken
// wherever it stands; the others only where an attribute may start (after a blank or
// a quote), so that text merely holding "src=" is not taken for one.
struct RefAttributeAt {
    const RefAttribute* attr = nullptr;
    size_t valueStart = 0, valueEnd = 0, end = 0;
    char quote = 0;
    bool closed = false;  // false: a quoted value that does not end
};

bool refAttributeAt(std::string_view html, size_t i, RefAttributeAt& at, Searches& find) {
    char lc = ascii::toLower(html[i]);
    if (lc != 's' && lc != 'h' && lc != 'b' && lc != 'a') return false;
    const RefAttribute* attr = nullptr;
    for (const RefAttribute& a : kRefAttributes)
        if (startsWithAt(html, i, std::string_view(a.name, a.nameLength))) attr = &a;
    if (!attr) return false;
    const size_t n = html.size();
    size_t k = i + attr->nameLength;
    const bool plain = k + 1 < n && html[k] == '=' && html[k + 1] == '"';
    if (!plain) {
        if (i > 0 && !(ascii::isSpace(html[i - 1]) || html[i - 1] == '"' || html[i - 1] == '\'')) return false;
        while (k < n && ascii::isSpace(html[k])) ++k;
        if (k >= n || html[k] != '=') return false;
    }
    ++k;
    while (k < n && ascii::isSpace(html[k])) ++k;
    if (k >= n || html[k] == '>') return false;
    at.attr = attr;
    if (html[k] == '"' || html[k] == '\'') {
        at.quote = html[k];
        at.valueStart = k + 1;
        size_t close = find.chr(at.quote, at.valueStart);
        at.closed = close != npos;
        at.valueEnd = at.closed ? close : n;
        at.end = at.closed ? close + 1 : n;
        return true;
    }
    at.quote = 0;
    at.valueStart = k;
    size_t e = find.valueEnd(k);
    at.valueEnd = at.end = e;
    at.closed = true;
    return true;
}

// The end of the style text that starts at i: a STYLE element's content or a quoted
// style attribute's value; npos when none starts at i. start receives where the
// style text begins.
size_t styleTextAt(std::string_view html, size_t i, size_t& start, Searches& find) {
    if (html[i] == '<' && startsWithAt(html, i + 1, "style")) {
        size_t after = i + 6;
        if (after < html.size() && !(ascii::isSpace(html[after]) || html[after] == '>' || html[after] == '/'))
            return npos;
        size_t close = find.styleClose(after);
        start = after;
        return close == npos ? html.size() : close;
    }
    if (ascii::toLower(html[i]) == 's' && startsWithAt(html, i, "style=") && i + 6 < html.size() &&
        (html[i + 6] == '"' || html[i + 6] == '\'') && (i == 0 || !isNameByte(html[i - 1]))) {
        size_t close = find.chr(html[i + 6], i + 7);
        start = i + 7;
        return close == npos ? html.size() : close;
    }
    return npos;
}

// A tag as a browser reads it: a name, then attributes with values double-quoted,
// single-quoted or unquoted, up to '>' (or, read conservatively, a '<' standing
// outside a value).
struct TagRead {
    size_t end = npos;              // where its attributes end
    std::vector<size_t> names;      // where each attribute's name starts
    std::vector<size_t> refValues;  // where each reference attribute's value starts
    // The attributes that would have a browser refuse a part file the tag names:
    // every crossorigin attribute (a page opened from a file may not make a
    // cross-origin request, and every file is another origin to it) and every
    // integrity attribute (a file's response cannot be checked against a hash, and a
    // rewritten file no longer has the bytes hashed), each with the blanks before it.
    std::vector<Cut> refusing;
};

TagRead readTag(std::string_view html, size_t tagStart, Searches& find) {
    TagRead tag;
    const size_t n = html.size();
    auto endsName = [](char ch) { return ascii::isSpace(ch) || ch == '/' || ch == '>' || ch == '<'; };
    size_t k = tagStart + 1;
    while (k < n && !endsName(html[k])) ++k;
    for (;;) {
        const size_t before = k;
        while (k < n && (ascii::isSpace(html[k]) || html[k] == '/')) ++k;
        if (k >= n || html[k] == '>' || html[k] == '<') break;
        const size_t name = k;
        ++k;  // a name may begin with '='
        while (k < n && !endsName(html[k]) && html[k] != '=') ++k;
        const std::string_view attrName = html.substr(name, k - name);
        size_t v = k;
        while (v < n && ascii::isSpace(html[v])) ++v;
        if (v < n && html[v] == '=') {
            ++v;
            while (v < n && ascii::isSpace(html[v])) ++v;
            size_t valueStart = v;
            if (v < n && (html[v] == '"' || html[v] == '\'')) {
                size_t close = find.chr(html[v], v + 1);
                if (close == npos) break;
                valueStart = v + 1;
                k = close + 1;
            } else {
                k = find.valueEnd(v);
            }
            for (const RefAttribute& a : kRefAttributes)
                if (ascii::equalsNoCase(attrName, std::string_view(a.name, a.nameLength)))
                    tag.refValues.push_back(valueStart);
        }
        tag.names.push_back(name);
        if (ascii::equalsNoCase(attrName, "crossorigin") || ascii::equalsNoCase(attrName, "integrity"))
            tag.refusing.push_back(Cut{before, k});
    }
    tag.end = k;
    return tag;
}

bool contains(const std::vector<size_t>& v, size_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The refusing attributes of the tag that starts at tagStart, when an attribute of
// it starts at attr (the reference attribute pointed at a part file); else nothing.
std::vector<Cut> refusingAttributes(std::string_view html, size_t tagStart, size_t attr, Searches& find) {
    if (tagStart == npos || tagStart >= attr) return {};
    TagRead tag = readTag(html, tagStart, find);
    return contains(tag.names, attr) ? tag.refusing : std::vector<Cut>();
}

// The tags of one pass whose references are pointed at part files anywhere in them,
// asked in the order of the text: each tag is read once, and its refusing attributes
// go once.
class TagsPointed {
public:
    explicit TagsPointed(std::string_view html) : m_html(html), m_find(html) {}
    // The cuts that go with pointing a reference whose value starts at value (name
    // false) or whose attribute's name starts there (name true), in the tag starting
    // at tagStart, at a part file. The caller calls done() once it has made them.
    std::vector<Cut> at(size_t tagStart, size_t pos, bool name) {
        if (tagStart == npos || tagStart >= pos) return {};
        if (tagStart != m_start) {
            m_start = tagStart;
            m_tag = readTag(m_html, tagStart, m_find);
            m_cut = false;
        }
        if (m_cut || pos >= m_tag.end || !contains(name ? m_tag.names : m_tag.refValues, pos)) return {};
        return m_tag.refusing;
    }
    void done() { m_cut = true; }

private:
    std::string_view m_html;
    Searches m_find;
    size_t m_start = npos;
    TagRead m_tag;
    bool m_cut = false;
};

// True when the tag at i ('<' and a letter, or "</") names one of the elements whose
// <source> children's requests go by its crossorigin attribute.
bool mediaTagAt(std::string_view html, size_t i) {
    size_t k = i + 1 + (i + 1 < html.size() && html[i + 1] == '/');
    for (std::string_view name : {"video", "audio", "picture"}) {
        const size_t e = k + name.size();
        if (startsWithAt(html, k, name) && (e >= html.size() || !isNameByte(html[e]))) return true;
    }
    return false;
}

bool sourceTagAt(std::string_view html, size_t i) {
    return startsWithAt(html, i, "<source") && (i + 7 >= html.size() || !isNameByte(html[i + 7]));
}

// The fragment a written reference keeps ("#" and the rest, its unsafe bytes
// percent-encoded), empty for none.
std::string fragmentText(const std::string& fragment) {
    if (fragment.empty()) return std::string();
    return "#" + percentEncode(std::string_view(fragment).substr(1), "\"'<>()");
}

// A reference of style text in the HTML: the value [start, end) to replace, and the
// address it names.
struct StyleReference {
    size_t start, end;
    std::string value;
};

// Appends to refs the references of the style text html[start, end) (a STYLE
// element's content or a style attribute's value) as CSS reads them. A url() value
// between "&quot;"s is read inside them: that is how a style attribute quotes it.
void addStyleReferences(std::string_view html, size_t start, size_t end, std::vector<StyleReference>& refs) {
    css::SheetReferences sheet(html.substr(start, end - start));
    css::Reference r;
    while (sheet.next(r)) {
        StyleReference ref{start + r.start, start + r.start + r.length, std::move(r.value)};
        std::string_view written = html.substr(ref.start, ref.end - ref.start);
        if (r.kind == css::Reference::kUrl && written.size() >= 12 && ascii::startsWithNoCase(written, "&quot;") &&
            ascii::endsWithNoCase(written, "&quot;") && ascii::startsWithNoCase(ref.value, "&quot;") &&
            ascii::endsWithNoCase(ref.value, "&quot;")) {
            ref.start += 6;
            ref.end -= 6;
            ref.value = ref.value.substr(6, ref.value.size() - 12);
        }
        refs.push_back(std::move(ref));
    }
}

// The part a reference value of a document stands for: one of the recorded forms,
// else its location once resolved; -1 for none. fragment receives what the written
// reference keeps of the value.
int partOfValue(std::string_view value, const DocumentAddress& doc, bool useFolder, const RecordedAddresses& addresses,
                std::string& fragment) {
    fragment.clear();
    int part = addresses.find(value, useFolder ? doc.folder : std::string_view());
    if (part < 0 && !doc.base.empty()) part = addresses.findResolved(value, doc.base, fragment);
    return part;
}

}  // namespace

std::string encodeReference(std::string_view path) {
    return percentEncode(path, "%#?&\"'<>");
}

// ---------------------------------------------------------------------------------

std::string rewriteReferences(std::string_view html, std::string_view pageDir, const ContentIds& cids,
                              const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                              std::vector<int>& counts, bool* bounded) {
    return rewriteReferences(html, DocumentAddress{pageDir, {}}, cids, addresses, refs, counts, bounded);
}

std::string rewriteReferences(std::string_view html, const DocumentAddress& doc, const ContentIds& cids,
                              const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                              std::vector<int>& counts, bool* bounded) {
    std::string fragment;
    Output out(html);
    Searches find(html);
    Searches findInTag(html);  // the tag reader's own, its searches running behind the pass's
    ContentIds::Matcher cidAt(cids, html);
    const size_t n = html.size();
    size_t styleEnd = 0;        // style text runs up to here
    std::vector<StyleReference> styleRefs;  // the url() and @import values of the style text read
    size_t nextStyleRef = 0;                // the first of them not passed yet
    size_t lastEnd = npos;      // end of the last reference written
    size_t tagStart = npos;     // the last '<' that opens a tag
    size_t cutTag = npos;       // the tag whose refusing attributes are cut already
    size_t media = npos;        // the open media element <source> tags feed
    size_t cutMedia = npos;     // the media element whose refusing attributes are cut already
    size_t refName = npos, refValue = npos;  // the last reference attribute not matched
    size_t i = 0;
    // The cuts that go with pointing the current tag's reference attribute at name at a
    // part file (none when the tag has had them): a <source> tag's own and its media
    // element's.
    auto cutsFor = [&](size_t name) {
        if (tagStart == cutTag) return std::vector<Cut>();
        std::vector<Cut> cuts = refusingAttributes(html, tagStart, name, findInTag);
        if (media != npos && media != cutMedia && sourceTagAt(html, tagStart)) {
            Searches findInMedia(html);
            const std::vector<Cut> more = readTag(html, media, findInMedia).refusing;
            cuts.insert(cuts.end(), more.begin(), more.end());
        }
        return cuts;
    };
    auto cutsMade = [&]() {
        cutTag = tagStart;
        if (media != npos && sourceTagAt(html, tagStart)) cutMedia = media;
    };
    auto written = [&](int part, size_t resume) {
        ++counts[size_t(part)];
        if (doc.written) doc.written->push_back(part);
        lastEnd = resume;
        i = resume;
    };
    while (i < n) {
        const char c = html[i];
        if (c == '<' && i + 1 < n && ascii::isAlpha(html[i + 1])) {
            tagStart = i;
            if (mediaTagAt(html, i)) media = i;
        } else if (c == '<' && i + 1 < n && html[i + 1] == '/' && mediaTagAt(html, i)) {
            media = npos;
        }

        size_t styleStart = 0;
        size_t end = styleTextAt(html, i, styleStart, find);
        if (end != npos) {
            // Style text inside style text read already is read with it.
            if (end > styleEnd) {
                styleRefs.erase(styleRefs.begin(), styleRefs.begin() + std::ptrdiff_t(nextStyleRef));
                nextStyleRef = 0;
                addStyleReferences(html, std::max(styleStart, styleEnd), end, styleRefs);
            }
            styleEnd = std::max(styleEnd, end);
            i = styleStart;
            continue;
        }

        while (nextStyleRef < styleRefs.size() && styleRefs[nextStyleRef].start < i) ++nextStyleRef;
        if (nextStyleRef < styleRefs.size() && styleRefs[nextStyleRef].start == i) {
            const StyleReference& ref = styleRefs[nextStyleRef++];
            int part = partOfValue(trimmedValue(ref.value), doc, false, addresses, fragment);
            if (part >= 0) {
                if (out.replace(ref.start, urlFunctionReference(refs[size_t(part)] + fragmentText(fragment)), ref.end))
                    written(part, ref.end);
                else i = ref.end;
                continue;
            }
            // Not a part's: the value may still hold a cid: URL.
        }

        RefAttributeAt at;
        if (refAttributeAt(html, i, at, find)) {
            if (at.closed) {
                int part = partOfValue(html.substr(at.valueStart, at.valueEnd - at.valueStart), doc, true, addresses,
                                       fragment);
                if (part >= 0) {
                    // The attribute comes out in lower case, in the quoting it had.
                    std::string text(at.attr->name, at.attr->nameLength);
                    text.push_back('=');
                    if (at.quote) text.push_back(at.quote);
                    text += refs[size_t(part)];
                    text += fragmentText(fragment);
                    if (at.quote) text.push_back(at.quote);
                    if (out.replace(i, text, at.end, cutsFor(i))) {
                        cutsMade();
                        written(part, at.end);
                    } else {
                        i = at.end;
                    }
                    continue;
                }
            }
            refName = i;
            refValue = at.valueStart;
            i = at.valueStart;  // the value may still hold a cid: URL
            continue;
        }

        if ((c == 'c' && html.compare(i, 4, "cid:") == 0) || (c == 'C' && html.compare(i, 4, "CID:") == 0)) {
            bool beforeOk = i == 0 || i == lastEnd || !isUrlWordByte(static_cast<unsigned char>(html[i - 1]));
            size_t len = 0;
            int part = -1;
            if (beforeOk && cidAt.at(i + 4, len, part)) {
                // A cid: URL that is a reference attribute's value points the tag at a
                // part file as well.
                const bool inTag = i == refValue;
                if (out.replace(i, refs[size_t(part)], i + 4 + len, inTag ? cutsFor(refName) : std::vector<Cut>())) {
                    if (inTag) cutsMade();
                    written(part, i + 4 + len);
                } else {
                    i += 4 + len;
                }
                continue;
            }
        }
        ++i;
    }
    return out.finish(bounded);
}

std::string rewriteSheetReferences(std::string_view css, const DocumentAddress& doc, const ContentIds& cids,
                                   const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                                   std::vector<int>& counts, bool* bounded) {
    Output out(css);
    std::string fragment;
    css::SheetReferences sheet(css);
    css::Reference r;
    while (sheet.next(r)) {
        std::string_view value = trimmedValue(r.value);
        int part = -1;
        size_t len = 0;
        fragment.clear();
        if (value.size() > 4 && (value.compare(0, 4, "cid:") == 0 || value.compare(0, 4, "CID:") == 0)) {
            if (!cids.matchAt(value, 4, len, part) || 4 + len != value.size()) part = -1;
        } else {
            part = partOfValue(value, doc, false, addresses, fragment);
        }
        if (part >= 0 &&
            out.replace(r.start, urlFunctionReference(refs[size_t(part)] + fragmentText(fragment)), r.start + r.length)) {
            ++counts[size_t(part)];
            if (doc.written) doc.written->push_back(part);
        }
    }
    return out.finish(bounded);
}

std::string rewriteNameReferences(std::string_view html, const std::unordered_map<std::string, int>& names,
                                  const std::vector<std::string>& refs, std::vector<int>& counts,
                                  bool* bounded) {
    if (names.empty()) return std::string(html);
    Output out(html);
    TagsPointed tags(html);
    size_t i = 0;
    size_t tagStart = npos, seen = 0;  // the last tag opened before seen
    while ((i = ascii::findNoCase(html, "src=\"", i)) != npos) {
        size_t vs = i + 5;
        size_t ve = html.find('"', vs);
        if (ve == npos) break;
        auto it = names.find(lowerCase(html.substr(vs, ve - vs)));
        if (it == names.end()) {
            i = vs;
            continue;
        }
        for (size_t k = i; k > seen; --k)
            if (html[k - 1] == '<' && k < html.size() && ascii::isAlpha(html[k])) {
                tagStart = k - 1;
                break;
            }
        seen = i;
        std::string text = "src=\"" + refs[size_t(it->second)] + "\"";
        const std::vector<Cut> cuts = tags.at(tagStart, i, true);
        if (out.replace(i, text, ve + 1, cuts)) {
            ++counts[size_t(it->second)];
            if (!cuts.empty()) tags.done();
        }
        i = ve + 1;
    }
    return out.finish(bounded);
}

// ---------------------------------------------------------------------------------

namespace {

// The locations, reversed, as an Aho-Corasick automaton: read from the end of the text
// backwards, it knows at each position the longest location that starts there, in
// one pass over the text however long the locations are and however much they overlap.
class ReversedLocations {
public:
    void add(std::string_view s, int part) {
        if (s.empty()) return;
        uint32_t node = 0;
        for (size_t k = s.size(); k-- > 0;) {
            uint64_t key = edgeKey(node, s[k]);
            auto it = m_edges.find(key);
            if (it == m_edges.end()) {
                m_nodes.push_back(Node{m_nodes[node].depth + 1});
                m_children[node].push_back(uint32_t(m_nodes.size() - 1));
                m_children.emplace_back();
                m_byte.push_back(static_cast<unsigned char>(s[k]));
                it = m_edges.emplace(key, uint32_t(m_nodes.size() - 1)).first;
            }
            node = it->second;
        }
        if (m_nodes[node].part < 0) m_nodes[node].part = part;
    }
    // Failure links and, for each node, the longest location that ends it.
    void build() {
        std::vector<uint32_t> queue;
        queue.reserve(m_nodes.size());
        for (uint32_t c : m_children[0]) {
            m_nodes[c].fail = 0;
            queue.push_back(c);
        }
        m_nodes[0].best = m_nodes[0].part >= 0 ? 0 : -1;
        for (uint32_t c : m_children[0]) m_nodes[c].best = m_nodes[c].part >= 0 ? int32_t(c) : -1;
        for (size_t q = 0; q < queue.size(); ++q) {
            uint32_t u = queue[q];
            for (uint32_t c : m_children[u]) {
                char ch = char(m_byte[c]);
                uint32_t f = m_nodes[u].fail;
                uint32_t next = 0;
                for (;;) {
                    auto it = m_edges.find(edgeKey(f, ch));
                    if (it != m_edges.end()) {
                        next = it->second;
                        break;
                    }
                    if (f == 0) break;
                    f = m_nodes[f].fail;
                }
                m_nodes[c].fail = next;
                m_nodes[c].best = m_nodes[c].part >= 0 ? int32_t(c) : m_nodes[next].best;
                queue.push_back(c);
            }
        }
    }
    // For each position of the text, the node of the longest location that starts
    // there (0 for none).
    std::vector<uint32_t> longestFrom(std::string_view text) const {
        std::vector<uint32_t> found(text.size(), 0);
        uint32_t node = 0;
        for (size_t k = text.size(); k-- > 0;) {
            const char ch = text[k];
            for (;;) {
                auto it = m_edges.find(edgeKey(node, ch));
                if (it != m_edges.end()) {
                    node = it->second;
                    break;
                }
                if (node == 0) break;
                node = m_nodes[node].fail;
            }
            if (m_nodes[node].best > 0) found[k] = uint32_t(m_nodes[node].best);
        }
        return found;
    }
    size_t length(uint32_t node) const { return m_nodes[node].depth; }
    int part(uint32_t node) const { return m_nodes[node].part; }
    bool empty() const { return m_nodes.size() == 1; }

private:
    struct Node {
        size_t depth = 0;
        int part = -1;
        uint32_t fail = 0;
        int32_t best = -1;  // the deepest node on the failure chain holding a location
    };
    static uint64_t edgeKey(uint32_t node, char ch) { return (uint64_t(node) << 8) | static_cast<unsigned char>(ch); }
    std::unordered_map<uint64_t, uint32_t> m_edges;
    std::vector<Node> m_nodes{Node{}};
    std::vector<std::vector<uint32_t>> m_children{{}};
    std::vector<unsigned char> m_byte{0};
};

}  // namespace

std::string replaceLocations(std::string_view html, const std::vector<std::string>& locations,
                             const std::vector<std::string>& refs, std::vector<int>& counts, bool* bounded) {
    ReversedLocations automaton;
    for (size_t p = 0; p < locations.size(); ++p) automaton.add(locations[p], int(p));
    if (automaton.empty()) return std::string(html);
    automaton.build();
    const std::vector<uint32_t> longest = automaton.longestFrom(html);
    Output out(html);
    TagsPointed tags(html);
    size_t tagStart = npos;
    size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<' && i + 1 < html.size() && ascii::isAlpha(html[i + 1])) tagStart = i;
        if (uint32_t node = longest[i]) {
            const size_t len = automaton.length(node);
            const int part = automaton.part(node);
            // A location that starts a reference attribute's value points the tag at the part file.
            const std::vector<Cut> cuts = tags.at(tagStart, i, false);
            if (out.replace(i, refs[size_t(part)], i + len, cuts)) {
                ++counts[size_t(part)];
                if (!cuts.empty()) tags.done();
            }
            i += len;
            continue;
        }
        ++i;
    }
    return out.finish(bounded);
}

}  // namespace unpackrefs
