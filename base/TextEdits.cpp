#include "base/TextEdits.h"

#include "base/MemoryPages.h"

#include <cstring>

namespace {

// Hands a replacement's memory back at once, whatever the allocator keeps of what is
// freed: the replacements and the text they went into are not held both.
void letGo(std::string& own) {
    if (!own.empty()) releasePages(own.data(), own.size());
    std::string().swap(own);
}

}  // namespace

bool TextEdits::add(size_t at, size_t length, std::string own, const char* kept, size_t size) {
    if (!m_edits.empty() && at < m_edits.back().at + m_edits.back().length) return false;
    m_edits.push_back({at, length, size, std::move(own), kept});
    if (size > length) m_grown += size - length;
    else m_shrunk += length - size;
    return true;
}

bool TextEdits::replace(size_t at, size_t length, std::string_view with) {
    return add(at, length, std::string(with), nullptr, with.size());
}

bool TextEdits::replaceTaking(size_t at, size_t length, std::string&& with) {
    const size_t size = with.size();
    std::string own;
    own.swap(with);
    return add(at, length, std::move(own), nullptr, size);
}

bool TextEdits::replaceWithBytesKept(size_t at, size_t length, std::string_view with) {
    return add(at, length, std::string(), with.data(), with.size());
}

void TextEdits::clear() {
    std::vector<Edit>().swap(m_edits);
    m_grown = m_shrunk = 0;
}

// The text between the edits (the kept runs) moves by the sum of what the edits before
// it changed. A run moving left only ever lands on bytes already moved or replaced,
// when the runs go left to right; a run moving right, when they go right to left. So
// the left movers go first, in order, then the right movers backwards, then the
// replacements are written into the gaps left for them.
bool TextEdits::apply(std::string& text) {
    if (m_edits.empty()) return true;
    if (m_edits.back().at + m_edits.back().length > text.size()) {
        clear();
        return false;
    }
    const size_t oldSize = text.size();
    const size_t newSize = sizeAfter(oldSize);
    if (newSize > text.capacity()) {
        rebuild(text, newSize);
        return true;
    }
    if (newSize > oldSize) text.resize(newSize);
    char* d = text.data();

    // Run k lies before edit k (run n after the last edit); its shift is the change
    // of edits 0..k-1.
    const size_t n = m_edits.size();
    auto runFrom = [&](size_t k) { return k == 0 ? size_t(0) : m_edits[k - 1].at + m_edits[k - 1].length; };
    auto runTo = [&](size_t k) { return k == n ? oldSize : m_edits[k].at; };
    auto shifted = [](size_t pos, size_t grown, size_t shrunk) { return pos + grown - shrunk; };

    size_t grown = 0, shrunk = 0;
    for (size_t k = 0; k <= n; ++k) {
        const size_t from = runFrom(k), to = runTo(k);
        if (shrunk > grown && to > from) std::memmove(d + shifted(from, grown, shrunk), d + from, to - from);
        if (k < n) {
            const Edit& e = m_edits[k];
            if (e.size > e.length) grown += e.size - e.length;
            else shrunk += e.length - e.size;
        }
    }
    for (size_t k = n + 1; k-- > 0;) {
        if (k < n) {
            const Edit& e = m_edits[k];
            if (e.size > e.length) grown -= e.size - e.length;
            else shrunk -= e.length - e.size;
        }
        const size_t from = runFrom(k), to = runTo(k);
        if (grown > shrunk && to > from) std::memmove(d + shifted(from, grown, shrunk), d + from, to - from);
    }
    for (Edit& e : m_edits) {
        const char* with = e.kept ? e.kept : e.own.data();
        if (e.size > 0) std::memcpy(d + shifted(e.at, grown, shrunk), with, e.size);
        letGo(e.own);
        if (e.size > e.length) grown += e.size - e.length;
        else shrunk += e.length - e.size;
    }
    shortenReleasing(text, newSize);
    clear();
    return true;
}

// A text that outgrows its buffer is made afresh, front to back, at its final size;
// the old text goes back a piece at a time behind the copy, and each replacement as
// soon as it is copied.
void TextEdits::rebuild(std::string& text, size_t newSize) {
    std::string rebuilt;
    rebuilt.reserve(roomWithSpare(newSize));
    FrontRelease released;
    size_t from = 0;
    for (Edit& e : m_edits) {
        rebuilt.append(text, from, e.at - from);
        rebuilt.append(e.kept ? e.kept : e.own.data(), e.size);
        letGo(e.own);
        from = e.at + e.length;
        released.upTo(text.data(), from);
    }
    rebuilt.append(text, from, std::string::npos);
    text.swap(rebuilt);
    clear();
}
