// A small insertion-ordered map: where the order of entries is observable (telegram maps,
// measured values, device tables) it is kept as data.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  // Appends, or replaces the value of an existing key in place.
  V& insert(std::string key, V value) {
    for (auto& e : entries_)
      if (e.first == key) return e.second = std::move(value);
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
  }
  V* find(const std::string& key) {
    for (auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  const V* find(const std::string& key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  V& at(const std::string& key) {
    if (auto* v = find(key)) return *v;
    throw std::out_of_range("no entry " + key);
  }
  const V& at(const std::string& key) const {
    if (auto* v = find(key)) return *v;
    throw std::out_of_range("no entry " + key);
  }
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  // Removes the entry of this key, if there is one; the others keep their order.
  void erase(const std::string& key) {
    std::erase_if(entries_, [&](const Entry& e) { return e.first == key; });
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace velmora
