#include "unpack/RecordedAddresses.h"

#include "base/AsciiCase.h"
#include "html/AttributeValues.h"
#include "html/UrlResolution.h"
#include "unpack/BaseHrefs.h"
#include "unpack/ReferenceValues.h"
#include "unpack/UnpackLimits.h"

namespace unpackrefs {

namespace {

constexpr size_t npos = std::string_view::npos;

// The key an address is recorded and looked up under: its scheme and host compare in
// any case, its path and query as written (a server tells a.gif from A.gif, and the
// capture recorded them as two parts).
std::string addressKey(std::string_view s) {
    std::string out(s);
    size_t colon = out.find(':');
    if (colon == std::string::npos || colon == 0) return out;
    for (size_t k = 0; k < colon; ++k) {
        char c = out[k];
        if (!(ascii::isAlnum(c) || c == '+' || c == '-' || c == '.')) return out;
    }
    size_t end = colon + 1;
    if (out.compare(end, 2, "//") == 0) {
        end = out.find_first_of("/?#", end + 2);
        if (end == std::string::npos) end = out.size();
    }
    for (size_t k = 0; k < end; ++k) out[k] = ascii::toLower(out[k]);
    return out;
}

}  // namespace

void RecordedAddresses::add(std::string_view address, int part) {
    const int rank = m_next++;
    if (address.empty()) return;
    m_parts.emplace(addressKey(address), Entry{part, rank});
}

void RecordedAddresses::addLocation(std::string_view location, int part) {
    const int rank = m_next++;
    if (location.empty()) return;
    m_locations.emplace(addressKey(location), Entry{part, rank});
}

int RecordedAddresses::find(std::string_view value, std::string_view pageDir) const {
    if (value.empty() || (m_parts.empty() && m_locations.empty())) return -1;
    // The first recorded of the address equal to v and the location equal to the
    // document's folder followed by v.
    auto lookUpOne = [this, pageDir](std::string_view v, const Entry*& best) {
        auto it = m_parts.find(addressKey(v));
        if (it != m_parts.end() && (!best || it->second.rank < best->rank)) best = &it->second;
        if (!pageDir.empty() && !m_locations.empty()) {
            std::string full(pageDir);
            full.append(v.data(), v.size());
            auto loc = m_locations.find(addressKey(full));
            if (loc != m_locations.end() && (!best || loc->second.rank < best->rank)) best = &loc->second;
        }
    };
    auto lookUp = [&lookUpOne](std::string_view v) {
        const Entry* best = nullptr;
        lookUpOne(v, best);
        if (!best && (v.find('%') != npos || v.find('+') != npos)) lookUpOne(decodeUrlForm(v), best);
        return best ? best->part : -1;
    };
    int part = lookUp(value);
    // A browser decodes character references ("&amp;") in the value before it asks
    // for the address, and records the address it asked for.
    if (part < 0 && value.find('&') != npos) {
        const std::string decoded = decodeCharacterReferences(value);
        if (decoded != value) part = lookUp(decoded);
    }
    return part;
}

int RecordedAddresses::findResolved(std::string_view value, std::string_view base, std::string& fragment) const {
    fragment.clear();
    if (m_locations.empty() || base.empty() || base.size() > unpacklimits::kMaxResolvedBaseBytes ||
        !isResolvableBase(base))
        return -1;
    auto lookUp = [this, base, &fragment](std::string_view v) {
        v = trimmedValue(v);
        if (v.empty() || isVerbatimReference(v)) return -1;
        std::string address = resolved(base, v);
        std::string frag;
        size_t hash = address.find('#');
        if (hash != std::string::npos) {
            frag = address.substr(hash);
            address.resize(hash);
        }
        auto it = m_locations.find(addressKey(address));
        if (it == m_locations.end() && (address.find('%') != npos || address.find('+') != npos))
            it = m_locations.find(addressKey(decodeUrlForm(address)));
        if (it == m_locations.end()) return -1;
        fragment = frag;
        return it->second.part;
    };
    int part = lookUp(value);
    if (part < 0 && value.find('&') != npos) {
        const std::string decoded = decodeCharacterReferences(value);
        if (decoded != value) part = lookUp(decoded);
    }
    return part;
}

}  // namespace unpackrefs
