#include "unpack/DocumentRewrite.h"

#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "html/BaseTags.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "unpack/BaseHrefs.h"
#include "unpack/ReferenceRewriter.h"
#include "unpack/UnpackFolders.h"

#include <algorithm>

using unpackparts::isHtmlDocument;
using unpackparts::isStyleSheet;

namespace {

// The folder of a document's address, which its relative references start from:
// the address up to and including its last '/' ("http://host" gets its '/'), or the
// whole address when it holds none.
std::string pageDirOf(std::string_view location) {
    size_t slash = location.rfind('/');
    if (slash == std::string_view::npos) return std::string(location);
    std::string dir(location.substr(0, slash + 1));
    if (dir.size() >= 2 && dir.compare(dir.size() - 2, 2, "//") == 0) return std::string(location) + "/";
    return dir;
}

// One rewrite of the page and its frame documents and sheets, counting the
// references replaced for each part.
class DocumentRewrite {
public:
    DocumentRewrite(const PartReferences& refs, FrameDocuments& frames, bool& bounded)
        : m_refs(refs), m_frames(frames), m_bounded(bounded), m_counts(refs.refs.size(), 0),
          m_firstNamedFrom(refs.refs.size()) {
        for (size_t k = 0; k < refs.parts.size(); ++k) m_slotOf.emplace(refs.parts[k], k);
        for (auto& f : frames) m_order.push_back(f.first);
        std::sort(m_order.begin(), m_order.end());
    }

    std::string page(std::string_view html, std::string_view pageDir, const std::string& pageUrl);
    void frames();
    void sheets(const std::string& pageUrl);
    // The names of parts that nothing reached; the counts before, for the log.
    std::vector<int> names(std::string& page);
    const std::vector<int>& counts() const { return m_counts; }

private:
    void rewritten(std::string* doc, const std::string& base);

    const PartReferences& m_refs;
    FrameDocuments& m_frames;
    bool& m_bounded;
    std::vector<int> m_counts;
    // The slot of each part, and the base of the first document that names each part.
    std::unordered_map<int, size_t> m_slotOf;
    std::vector<std::string> m_firstNamedFrom;
    std::vector<int> m_written;
    // The frame documents and sheets, in the order of their parts.
    std::vector<int> m_order;
};

// After a document is rewritten: a base tag that would send its rewritten references
// elsewhere loses its href, and the parts it named note its base.
void DocumentRewrite::rewritten(std::string* doc, const std::string& base) {
    if (doc && !m_written.empty()) *doc = unpackrefs::withoutBaseHrefsSendingAway(*doc);
    for (int k : m_written)
        if (m_firstNamedFrom[size_t(k)].empty()) m_firstNamedFrom[size_t(k)] = base;
    m_written.clear();
}

std::string DocumentRewrite::page(std::string_view html, std::string_view pageDir, const std::string& pageUrl) {
    std::string text = unpackrefs::rewriteReferences(
        html, unpackrefs::DocumentAddress{pageDir, pageUrl, &m_written}, m_refs.cids, m_refs.addresses, m_refs.refs,
        m_counts, &m_bounded);
    rewritten(&text, pageUrl);
    return text;
}

void DocumentRewrite::frames() {
    for (int index : m_order) {
        FrameDocument& f = m_frames[index];
        if (f.sheet) continue;
        f.text = unpackrefs::rewriteReferences(f.text, unpackrefs::DocumentAddress{f.pageDir, f.base, &m_written},
                                               m_refs.cids, m_refs.addresses, m_refs.frameRefs, m_counts, &m_bounded);
        rewritten(&f.text, f.base);
    }
}

// A sheet at an address that is no folder resolves against the first document that
// names it, else the page.
void DocumentRewrite::sheets(const std::string& pageUrl) {
    for (int index : m_order) {
        FrameDocument& f = m_frames[index];
        if (!f.sheet) continue;
        if (!unpackrefs::isResolvableBase(f.base)) {
            auto slot = m_slotOf.find(index);
            std::string namer = slot == m_slotOf.end() ? std::string() : m_firstNamedFrom[slot->second];
            f.base = namer.empty() ? pageUrl : namer;
        }
        const std::string folder = pageDirOf(f.base);
        f.text = unpackrefs::rewriteSheetReferences(f.text, unpackrefs::DocumentAddress{folder, f.base, &m_written},
                                                    m_refs.cids, m_refs.addresses, m_refs.frameRefs, m_counts,
                                                    &m_bounded);
        rewritten(nullptr, f.base);
    }
}

std::vector<int> DocumentRewrite::names(std::string& page) {
    std::unordered_map<std::string, int> names;
    for (size_t k = 0; k < m_refs.refs.size(); ++k) {
        if (m_counts[k] != 0 || m_refs.nameParams[k].empty()) continue;
        std::string key = m_refs.nameParams[k];
        for (char& c : key) c = ascii::toLower(c);
        names.emplace(key, int(k));
    }
    std::vector<int> before = m_counts;
    if (names.empty()) return before;
    page = unpackrefs::rewriteNameReferences(page, names, m_refs.refs, m_counts, &m_bounded);
    for (auto& f : m_frames) {
        if (f.second.sheet) continue;
        f.second.text =
            unpackrefs::rewriteNameReferences(f.second.text, names, m_refs.frameRefs, m_counts, &m_bounded);
    }
    return before;
}

void logCounts(const PartReferences& refs, const std::vector<int>& counts, const std::vector<int>& before,
               bool verbose, LogBase& log) {
    int total = 0;
    for (int k : counts) total += k;
    log.logDataLong("numReplaced", total);
    if (!verbose) return;
    for (size_t k = 0; k < refs.refs.size(); ++k) {
        StringBuffer partCtx;
        partCtx.appendFormat("part_%d", refs.parts[k]);
        LogContextExitor c(log, partCtx.getString());
        log.logData("replaceStr", refs.refs[k].c_str());
        log.logDataLong("numReplaced", counts[k]);
        if (counts[k] != before[k])
            log.logData("byName", refs.nameParams[k].c_str());
    }
}

}  // namespace

void normaliseAttributeBlanks(StringBuffer& html) {
    static const char* const kNormalise[6][2] = {
        {"src =\"", "src=\""},   {"href =\"", "href=\""},   {"background =\"", "background=\""},
        {"src= \"", "src=\""},   {"href= \"", "href=\""},   {"background= \"", "background=\""},
    };
    for (const auto& r : kNormalise) html.replaceAllNoCase(r[0], r[1]);
}

std::string documentBase(std::string_view location, const StringBuffer& html) {
    StringBuffer href;
    if (!getBaseHref(html, href)) return std::string(location);
    StringBuffer base(location), out;
    LogNull quiet;
    combineUrl(base, href, out, quiet);
    return out.str();
}

bool readFrameDocument(MimeMessage2* part, const std::string& rawLocation, FrameDocument& out) {
    DataBuffer& body = part->getBody();
    if (isHtmlDocument(part)) {
        out.pageDir = rawLocation.empty() ? std::string() : pageDirOf(rawLocation);
        StringBuffer text;
        text.appendBytes(body.getData(), body.getSize());
        normaliseAttributeBlanks(text);
        out.base = documentBase(rawLocation, text);
        out.text = text.str();
        return true;
    }
    if (isStyleSheet(part)) {
        // Its url() and @import references resolve against its own address (or, at an
        // address that is no folder, the document's that uses it: settled once the
        // documents are rewritten).
        out.sheet = true;
        out.base = rawLocation;
        out.text.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
        return true;
    }
    return false;
}

// One pass over each document for every part, then one for the names of parts that
// nothing reached.
void rewriteDocuments(StringBuffer& html, std::string_view pageDir, const std::string& pageUrl,
                      const PartReferences& refs, FrameDocuments& frames, bool& bounded, bool verbose, LogBase& log) {
    LogContextExitor ctx(log, "replaceReferences");
    DocumentRewrite rewrite(refs, frames, bounded);
    std::string text = rewrite.page(html.view(), pageDir, pageUrl);
    rewrite.frames();
    rewrite.sheets(pageUrl);
    std::vector<int> before = rewrite.names(text);
    html.setString(std::move(text));
    logCounts(refs, rewrite.counts(), before, verbose, log);
}

void rewriteIeFrames(const std::vector<UnpackedPart>& parts, const std::vector<std::string>& locations,
                     const std::vector<std::string>& names, FrameDocuments& frames, bool& bounded) {
    std::vector<std::string> refs(names.size());
    bool anyFrame = false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        refs[i] = UnpackFolders::referenceFromPartsFolder(names[i]);
        MimeMessage2* part = parts[i].part;
        anyFrame = anyFrame || (part && (isHtmlDocument(part) || isStyleSheet(part)));
    }
    if (!anyFrame) return;
    std::vector<int> counts(refs.size(), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        MimeMessage2* part = parts[i].part;
        if (names[i].empty() || !part || !(isHtmlDocument(part) || isStyleSheet(part))) continue;
        DataBuffer& body = part->getBody();
        std::string_view text(reinterpret_cast<const char*>(body.getData()), body.getSize());
        FrameDocument& frame = frames[int(i)];
        frame.text = unpackrefs::replaceLocations(text, locations, refs, counts, &bounded);
        if (isStyleSheet(part)) continue;
        StringBuffer withoutBase(frame.text);
        removeBaseTags(withoutBase);
        frame.text = withoutBase.str();
    }
}
