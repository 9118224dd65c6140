// Growable array of objects owned by the array (deleted with it).
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

template <class T>
class ExtPtrArray {
public:
    size_t getSize() const { return m_items.size(); }
    bool isEmpty() const { return m_items.empty(); }
    T* elementAt(size_t i) const { return i < m_items.size() ? m_items[i].get() : nullptr; }
    T* lastElement() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    void appendPtr(std::unique_ptr<T> p) { m_items.push_back(std::move(p)); }
    // Removes the element at i and hands its ownership to the caller.
    std::unique_ptr<T> removeAt(size_t i) {
        if (i >= m_items.size()) return nullptr;
        std::unique_ptr<T> p = std::move(m_items[i]);
        m_items.erase(m_items.begin() + i);
        return p;
    }
    std::unique_ptr<T> popLast() {
        if (m_items.empty()) return nullptr;
        std::unique_ptr<T> p = std::move(m_items.back());
        m_items.pop_back();
        return p;
    }
    void removeAllObjects() { m_items.clear(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};
