// String-keyed map of strings. Keys compare exactly; the first value added under a
// key is kept. The bucket count given at construction is only a sizing hint.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/StringBuffer.h"

class HashMap {
public:
    explicit HashMap(size_t buckets = 0) { if (buckets) m_map.reserve(buckets); }
    // Adds key -> value unless key is present; true when added.
    bool addKey(std::string_view key, std::string_view value) {
        auto r = m_map.emplace(std::string(key), std::string(value));
        if (r.second) m_order.emplace_back(key);
        return r.second;
    }
    bool hasKey(std::string_view key) const { return m_map.find(std::string(key)) != m_map.end(); }
    // Removes key and its value; false when key is absent.
    bool removeKey(std::string_view key) {
        if (m_map.erase(std::string(key)) == 0) return false;
        for (auto it = m_order.begin(); it != m_order.end(); ++it) {
            if (*it == key) { m_order.erase(it); break; }
        }
        return true;
    }
    // Copies the value of key into out; false when key is absent.
    bool lookupSb(std::string_view key, StringBuffer& out) const {
        auto it = m_map.find(std::string(key));
        if (it == m_map.end()) return false;
        out.setString(it->second);
        return true;
    }
    // Keys and values in the order they were added.
    void getKeysAndValues(std::vector<std::string>& keys, std::vector<std::string>& values) const {
        for (const auto& k : m_order) { keys.push_back(k); values.push_back(m_map.at(k)); }
    }
    size_t getCount() const { return m_map.size(); }
    void clear() { m_map.clear(); m_order.clear(); }

private:
    std::unordered_map<std::string, std::string> m_map;
    std::vector<std::string> m_order;
};
