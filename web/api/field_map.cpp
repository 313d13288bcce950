/*
 * Keeps records grouped by attribute name in first-seen order, with an index from each name to its
 * position in the list vector. Groups are emptied but not erased, because erasing one would shift
 * the positions that the index holds. A name with an empty group therefore counts as absent in
 * lookups, and a later append reuses its old place.
 */
#include "web/api/field_map.hpp"

#include <algorithm>

namespace velmora::web::api {

void FieldMap::append(ParameterField field) {
  // For a new name the index stores the current size, which is the slot the next line creates.
  auto [it, added] = index_.try_emplace(field.attribute_name, lists_.size());
  if (added) lists_.emplace_back(field.attribute_name, std::vector<ParameterField>{});
  lists_[it->second].second.push_back(std::move(field));
}

std::vector<ParameterField>* FieldMap::find(std::string_view name) {
  auto it = index_.find(name);
  if (it == index_.end() || lists_[it->second].second.empty()) return nullptr;
  return &lists_[it->second].second;
}

const std::vector<ParameterField>* FieldMap::find(std::string_view name) const {
  return const_cast<FieldMap*>(this)->find(name);
}

ParameterField* FieldMap::first(std::string_view name) {
  auto* list = find(name);
  return list ? &list->front() : nullptr;
}

void FieldMap::remove(std::string_view name) {
  if (auto* list = find(name)) list->clear();
}

void FieldMap::remove_if(const std::function<bool(const ParameterField&)>& drop) {
  for (auto& [name, list] : lists_) list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
}

std::vector<ParameterField> FieldMap::flatten() && {
  std::size_t count = 0;
  for (const auto& [name, list] : lists_) count += list.size();
  std::vector<ParameterField> out;
  out.reserve(count);
  for (auto& [name, list] : lists_)
    for (auto& f : list) out.push_back(std::move(f));
  return out;
}

}  // namespace velmora::web::api
