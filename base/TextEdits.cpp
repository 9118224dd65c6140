#include "base/TextEdits.h"

#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Hands the whole pages inside [begin, begin + length) back to the system: they read
// as zeros afterwards and cost no memory until written again.
void releasePages(char* begin, size_t length) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + length) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

void makeRoom(std::string& text, size_t room, size_t shift) {
    const size_t size = text.size();
    if (room < size + shift) room = size + shift;
    if (room <= text.capacity()) {
        if (shift > 0) {
            text.resize(size + shift);
            std::memmove(text.data() + shift, text.data(), size);
        }
        return;
    }
    std::string moved;
    moved.reserve(room + room / 64 + 4096);
    moved.append(shift, '\0');
    const size_t piece = size_t(1) << 20;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        moved.append(text.data() + at, n);
        releasePages(text.data() + at, n);
    }
    text.swap(moved);
}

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
    if (newSize > oldSize) {
        makeRoom(text, newSize, 0);
        text.resize(newSize);
    }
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
        std::string().swap(e.own);
        if (e.size > e.length) grown += e.size - e.length;
        else shrunk += e.length - e.size;
    }
    if (newSize < oldSize) {
        text.resize(newSize);
        releasePages(text.data() + newSize + 1, oldSize - newSize - 1);
    }
    clear();
    return true;
}

InPlaceRewrite::InPlaceRewrite(std::string& text, size_t lead, size_t finalSize) : m_text(text) {
    const size_t size = text.size();
    makeRoom(text, finalSize, lead);
    m_source = std::string_view(text.data() + lead, size);
}

void InPlaceRewrite::append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (m_written + bytes.size() > m_text.size()) m_text.resize(m_written + bytes.size());
    std::memmove(m_text.data() + m_written, bytes.data(), bytes.size());
    m_written += bytes.size();
}

void InPlaceRewrite::append(std::string_view s, size_t pos, size_t count) {
    append(s.substr(pos, count));
}

void InPlaceRewrite::finish() {
    // The pages the text no longer reaches are handed back: a text a pass shortened
    // costs no more than its new length.
    const size_t was = m_text.size();
    m_text.resize(m_written);
    if (was > m_written + 1) releasePages(m_text.data() + m_written + 1, was - m_written - 1);
}
