// The fields of one request while they are built, calculated and applied: attribute name to
// the list of its field records, in the order in which the names first appeared.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/api/records.hpp"

namespace velmora::web::api {

class FieldMap {
 public:
  void append(ParameterField field);
  // The records of a name; nullptr when there are none.
  std::vector<ParameterField>* find(std::string_view name);
  const std::vector<ParameterField>* find(std::string_view name) const;
  // The first record of a name, or nullptr.
  ParameterField* first(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void remove(std::string_view name);
  // Removes every record for which `drop` is true.
  void remove_if(const std::function<bool(const ParameterField&)>& drop);
  // Every list, in order (removed names have empty lists).
  std::vector<std::pair<std::string, std::vector<ParameterField>>>& lists() { return lists_; }

  // The lists one after the other: all records of the first name, then of the next ...
  std::vector<ParameterField> flatten() &&;

 private:
  std::vector<std::pair<std::string, std::vector<ParameterField>>> lists_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace velmora::web::api
