// Pointing an archive's HTML at the files its parts were written to, in one pass over
// the text however many parts there are.
//
// Standard archives: a reference is a src, href, background or action attribute value
// that equals one of the addresses a part recorded (its Content-Location, the part of
// it below the document's folder, its path) or that names a part's location once
// resolved against the document's base, a url() or @import address in style text or
// in a style attribute (as css::SheetReferences reads it; a url() value between
// "&quot;"s inside them) that does so, or a "cid:" / "CID:" URL of a part's Content-ID
// standing as a whole word anywhere in the text. Style sheets are read the same way
// (rewriteSheetReferences). IE archives: every
// occurrence of a part's Content-Location, wherever it stands.
//
// The references written are percent-encoded (encodeReference), so they are plain
// ASCII: they reach their file whatever charset the page is written in afterwards.
//
// A tag whose reference attribute is pointed at a part file loses its crossorigin and
// integrity attributes: a browser refuses a file asked for across origins (every
// file is an origin of its own to a page opened from a file) and a file checked
// against a hash (its response cannot be checked, and a rewritten sheet no longer
// has the bytes hashed). A <source> tag's media element (video, audio, picture)
// loses them too, its request going by them. A tag left at its web address keeps them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace unpackrefs {

// The text written into the HTML for a path to a written file ('/' separators):
// every byte of 0x80 and above, every control byte and blank, and each of
// % # ? & " ' < > percent-encoded, so that a browser asks for exactly that file.
std::string encodeReference(std::string_view path);

// The addresses that parts recorded, each standing for the first part that recorded it.
class RecordedAddresses {
public:
    // Records address (a part's location or its path) for part (ignored when empty
    // or already recorded).
    void add(std::string_view address, int part);
    // Records a part's location as the base of references relative to a document's
    // folder: a value v found in a document whose folder is pageDir stands for the
    // part when pageDir + v is this location. Its rank among the addresses is that
    // of the add() calls around it.
    void addLocation(std::string_view location, int part);
    // The part that a reference value found in the HTML of a document whose folder is
    // pageDir stands for, or -1. The value matches an address as it stands,
    // percent-decoded, or with its character references decoded; the scheme and host
    // match in any case, the path and query as written. Of several matching addresses
    // the one recorded first counts.
    int find(std::string_view value, std::string_view pageDir = {}) const;
    // The part whose location a reference value names once resolved against a
    // document's base address as a browser resolves it (RFC 3986): absolute,
    // root-relative, relative, with a query; or -1. A value that names no address of a
    // resource (cid:, data:, "#...") is not resolved. The value's fragment, when it has
    // one, is not part of the address and comes back in fragment ("#" and the rest),
    // for the reference written to keep it. A base that is no folder address
    // (isResolvableBase) or longer than unpacklimits::kMaxResolvedBaseBytes resolves
    // nothing.
    int findResolved(std::string_view value, std::string_view base, std::string& fragment) const;
    bool empty() const { return m_parts.empty(); }

private:
    struct Entry {
        int part;
        int rank;  // order of recording
    };
    std::unordered_map<std::string, Entry> m_parts;      // key: the address, scheme and host in lower case
    std::unordered_map<std::string, Entry> m_locations;  // key: the location, the same way
    int m_next = 0;
};

// Content-IDs of the parts. A cid: URL names the longest id that stands after it and
// ends where a URL word ends. Matching takes time in proportion to the text, however
// many ids of however many lengths there are: an id made of URL word bytes can only
// end where the word does, so it is looked up once there; ids holding other bytes are
// tried at each of their lengths, of which a bounded number is kept
// (unpacklimits::kMaxContentIdOtherLengths). Substrings are compared by a rolling
// hash, confirmed byte for byte.
class ContentIds {
public:
    ContentIds();
    void add(std::string_view id, int part);
    bool empty() const { return m_parts.empty(); }

    // One pass over a text, positions asked in increasing order.
    class Matcher {
    public:
        Matcher(const ContentIds& ids, std::string_view text) : m_ids(ids), m_text(text) {}
        // The longest id at text[pos..] that ends where a URL word ends; its length
        // and part. False when there is none.
        bool at(size_t pos, size_t& length, int& part);

    private:
        uint64_t hashOf(size_t start, size_t end);
        bool lookUp(size_t start, size_t end, int& part);
        const ContentIds& m_ids;
        std::string_view m_text;
        // Prefix hashes of the text from m_base: m_prefix[k] covers [m_base, m_base + k).
        size_t m_base = 0;
        std::vector<uint64_t> m_prefix;
        size_t m_wordEndFrom = 0, m_wordEnd = 0;  // the last word end found, and from where
        size_t m_idEndFrom = 0, m_idEnd = 0;      // the same for the bytes ids are made of
        bool m_haveWordEnd = false, m_haveIdEnd = false;
    };
    // The same, for one position of a text.
    bool matchAt(std::string_view text, size_t pos, size_t& length, int& part) const {
        return Matcher(*this, text).at(pos, length, part);
    }

private:
    uint64_t hashBytes(std::string_view s) const;
    std::unordered_map<std::string, int> m_parts;
    std::unordered_multimap<uint64_t, const std::pair<const std::string, int>*> m_byHash;
    std::vector<size_t> m_otherLengths;  // lengths of ids holding other bytes, longest first
    bool m_idByte[256] = {};             // bytes an id may hold: URL word bytes and those of the ids
    size_t m_maxLength = 0;
    uint64_t m_base;
};

// Each rewrite below grows the text by at most what unpacklimits allows (a reference
// may be much longer than what it replaces); a replacement past that bound is left
// undone, and *bounded (when given) is set.

// Where a document stands: the folder of its own address, which references relative
// to it are read from by the recorded forms, and the address its references resolve
// against (its base tag's, else its own; empty when it has none). When written is
// given, the rewriters append the part of each reference they rewrite to it.
struct DocumentAddress {
    std::string_view folder;
    std::string_view base;
    std::vector<int>* written = nullptr;
};

// True for an address that relative references resolve against as against a folder:
// one with a scheme and a path from the root ("http://h/d/p.html", "file:///d/"), not
// "cid:css-1@h" nor a relative text.
bool isResolvableBase(std::string_view address);

// True when a base address base (a base tag's href) would send a document's
// relative references away from the folder its file lies in: any address but the
// document's own folder ("", "./", a name in that folder, a query or a fragment).
bool baseSendsReferencesAway(std::string_view base);

// The HTML with the href removed from every base tag whose href sends relative
// references away (baseSendsReferencesAway); a tag left with nothing else in it goes
// as a whole, one that keeps other attributes (a target) keeps them. The text comes
// back unchanged when no base tag does.
std::string withoutBaseHrefsSendingAway(std::string_view html);

// Standard mode: rewrites every reference to a part in one pass and returns the new
// text. pageDir is the folder of the document's own address (references relative to
// it reach the parts below it); refs[part] is the reference written for the part (inside
// url(...) with its parentheses percent-encoded as well);
// counts[part] is raised by one for each reference rewritten. An attribute value is
// read double-quoted, single-quoted or unquoted, with blanks around '=', as a browser
// reads it, and written back in the quoting it had. The tag of a reference attribute
// rewritten (a cid: URL as its whole value included) loses its crossorigin and
// integrity attributes, in any case and quoting, with or without a value, wherever
// they stand in it (before a url() of its style attribute rewritten first too); that of
// a <source> tag, its open media element's as well.
std::string rewriteReferences(std::string_view html, std::string_view pageDir, const ContentIds& cids,
                              const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                              std::vector<int>& counts, bool* bounded = nullptr);
// The same for a document whose base address is known as well: an attribute value,
// url() or @import that none of the recorded forms match is resolved against the
// base and matched with the parts' locations.
std::string rewriteReferences(std::string_view html, const DocumentAddress& doc, const ContentIds& cids,
                              const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                              std::vector<int>& counts, bool* bounded = nullptr);

// A style sheet: every url() and @import address (as css::SheetReferences reads it)
// whose value is a part's location (as written, or resolved against doc.base) or a
// cid: URL of a part's Content-ID becomes the part's reference (inside url() with its parentheses
// percent-encoded as well); the rest of the sheet comes back byte for byte.
std::string rewriteSheetReferences(std::string_view css, const DocumentAddress& doc, const ContentIds& cids,
                                   const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                                   std::vector<int>& counts, bool* bounded = nullptr);

// The last resort for parts that nothing reached: src="<name>" (the whole value, ASCII
// case ignored) for the names given, in one pass. names maps a name in lower case to
// its part. The tag of a src attribute rewritten loses its crossorigin and integrity
// attributes.
std::string rewriteNameReferences(std::string_view html, const std::unordered_map<std::string, int>& names,
                                  const std::vector<std::string>& refs, std::vector<int>& counts,
                                  bool* bounded = nullptr);

// IE mode: every occurrence of a location (case-sensitive, wherever it stands) is
// replaced by its part's reference; where locations overlap, the one starting first
// wins, and of those the longest. locations[i] stands for part i; an empty location
// stands for nothing, and of equal locations the first counts. A tag with a reference
// attribute (src, href, background, action) whose value now starts with a part's
// reference loses its crossorigin and integrity attributes.
std::string replaceLocations(std::string_view html, const std::vector<std::string>& locations,
                             const std::vector<std::string>& refs, std::vector<int>& counts, bool* bounded = nullptr);

// A URL word byte: letters, digits, / . @ - % : ? ! _ & ; and the bytes 0xC0-0xFF
// other than 0xD7 and 0xF7.
bool isUrlWordByte(unsigned char c);

}  // namespace unpackrefs
