/*
 * Splits a structured header value in two stages. The first walks the text once, left to right,
 * noting parameters in order of appearance and filing the sections of extended or continued ones
 * under their name. The second joins and decodes those sections and keeps one entry per name, the
 * earliest. Decoding has to wait for the second stage because sections may arrive out of order and
 * only the first names the charset.
 */
#include "mime/MimeParams.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"

namespace {

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isWs(s[b])) ++b;
    while (e > b && isWs(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii::toLower(c);
    return r;
}

std::string percentDecode(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it stays as it is: "a%20b" gives "a b", while "100%"
        // is unchanged.
        if (s[i] == '%' && i + 2 < s.size() && ascii::isHexDigit(s[i + 1]) && ascii::isHexDigit(s[i + 2])) {
            r.push_back(char(ascii::hexValue(s[i + 1]) * 16 + ascii::hexValue(s[i + 2])));
            i += 2;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

struct Section {
    bool extended = false;
    // Percent escapes are still in place here; they are decoded when the sections are joined.
    std::string raw;
};

struct Continued {
    // Integer keys give numeric order, so section 10 follows section 2, and a missing number is
    // simply passed over.
    std::map<int, Section> sections;
    size_t order = 0;  // position of the first section among the parameters
};

}  // namespace

const std::string* MimeParamList::find(std::string_view name) const {
    for (const auto& p : params)
        if (ascii::equalsNoCase(p.name, name)) return &p.value;
    return nullptr;
}

void parseMimeParams(std::string_view value, MimeParamList& out, LogBase& log) {
    // out is cleared before value is read, so value must not point into out.
    out.mainValue.clear();
    out.params.clear();
    size_t pos = 0;
    const size_t end = value.size();

    // Main value: up to the first ';' outside quotes.
    {
        bool inQ = false;
        size_t i = 0;
        for (; i < end; ++i) {
            char c = value[i];
            // A backslash as the last character moves i to end + 1; substr cuts the length down
            // and the test for pos below still gives end.
            if (inQ && c == '\\') { ++i; continue; }
            if (c == '"') inQ = !inQ;
            else if (c == ';' && !inQ) break;
        }
        out.mainValue.assign(trim(value.substr(0, i)));
        pos = i < end ? i + 1 : end;
    }

    // Collected in order of appearance; RFC 2231 sections gathered per name.
    struct Item {
        std::string name;
        std::string value;
        bool continued = false;
    };
    std::vector<Item> items;
    std::map<std::string, Continued> continued;

    while (pos < end) {
        while (pos < end && (isWs(value[pos]) || value[pos] == ';')) ++pos;
        if (pos >= end) break;
        size_t nameStart = pos;
        while (pos < end && value[pos] != '=' && value[pos] != ';') ++pos;
        std::string_view rawName = trim(value.substr(nameStart, pos - nameStart));
        // pos stays on the ';', which the skip at the top of the loop consumes.
        if (pos >= end || value[pos] == ';') continue;  // a parameter without value
        ++pos;                                           // past '='
        while (pos < end && isWs(value[pos])) ++pos;
        std::string val;
        if (pos < end && value[pos] == '"') {
            ++pos;
            while (pos < end && value[pos] != '"') {
                // The character after a backslash is taken literally, so a\"b inside quotes gives
                // a"b and does not end the value. A lone backslash at the very end is kept.
                if (value[pos] == '\\' && pos + 1 < end) ++pos;
                val.push_back(value[pos]);
                ++pos;
            }
            if (pos < end) ++pos;  // closing quote
            while (pos < end && value[pos] != ';') ++pos;
        } else {
            size_t vs = pos;
            while (pos < end && value[pos] != ';') ++pos;
            val.assign(trim(value.substr(vs, pos - vs)));
        }
        // Tested only after the value has been consumed, so that a piece such as ="x" is passed
        // over whole.
        if (rawName.empty()) continue;

        std::string name = lower(rawName);
        bool extended = false;
        int section = -1;
        // The trailing '*' must come off before the section number is looked for: "title*1*"
        // becomes "title*1", extended, then name "title" with section 1.
        if (!name.empty() && name.back() == '*') {
            extended = true;
            name.pop_back();
        }
        size_t star = name.find('*');
        if (star != std::string::npos) {
            std::string_view num = std::string_view(name).substr(star + 1);
            // At most four digits keeps the number within 9999, so the sum below cannot overflow.
            // Any other suffix is cut off and leaves section at -1.
            bool digits = !num.empty() && num.size() <= 4 &&
                          std::all_of(num.begin(), num.end(), [](char c) { return ascii::isDigit(c); });
            if (digits) {
                section = 0;
                for (char c : num) section = section * 10 + (c - '0');
            }
            name.resize(star);
        }
        if (section < 0 && !extended) {
            items.push_back({name, val, false});
            continue;
        }
        auto it = continued.find(name);
        if (it == continued.end()) {
            it = continued.emplace(name, Continued{}).first;
            it->second.order = items.size();
            // The placeholder holds the parameter's place in the order of appearance; its value is
            // filled in by the second stage.
            items.push_back({name, std::string(), true});
        }
        // A lone "name*" counts as section 0. A repeated section number overwrites the earlier
        // one.
        Section& s = it->second.sections[section < 0 ? 0 : section];
        s.extended = extended;
        s.raw = val;
    }

    EncodingConvert conv;
    std::unordered_set<std::string> seen;
    for (auto& item : items) {
        if (item.continued) {
            const Continued& c = continued[item.name];
            std::string charset;
            std::string bytes;
            bool first = true;
            for (const auto& [num, sec] : c.sections) {
                (void)num;
                std::string_view raw = sec.raw;
                if (sec.extended && first) {
                    // charset'language'value
                    size_t q1 = raw.find('\'');
                    size_t q2 = q1 == std::string_view::npos ? q1 : raw.find('\'', q1 + 1);
                    // Without both quotes the text is all value. With utf-8''na%C3%AFve the
                    // charset is "utf-8" and na%C3%AFve is left to decode.
                    if (q2 != std::string_view::npos) {
                        charset.assign(raw.substr(0, q1));
                        raw = raw.substr(q2 + 1);
                    }
                }
                first = false;
                bytes += sec.extended ? percentDecode(raw) : std::string(raw);
            }
            int cp = charset.empty() ? 0 : CodePage::fromName(charset);
            // Conversion runs on the joined bytes, because a multi-byte character may be split
            // between two sections. With code page 0 or UTF-8 the bytes are kept unconverted.
            if (cp != 0 && cp != CodePage::Utf8) {
                DataBuffer db;
                conv.EncConvert(cp, CodePage::Utf8, bytes.data(), bytes.size(), db, log);
                item.value.assign(db.view());
            } else {
                item.value = std::move(bytes);
            }
        }
        // A plain parameter after an extended one of the same name does not replace it.
        if (seen.insert(item.name).second) out.params.push_back({item.name, item.value});
    }
}
