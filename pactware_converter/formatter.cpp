#include "pactware_converter/formatter.hpp"

#include <libxml/tree.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/util.hpp"
#include "common/value.hpp"
#include "pactware_converter/extraction.hpp"

namespace velmora::pactware {

namespace fs = std::filesystem;

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::optional<std::string> get(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetNoNsProp(node, X(name));
  if (!v) return std::nullopt;
  std::string out = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return out;
}

void set(xmlNodePtr node, const char* name, const std::string& value) { xmlSetProp(node, X(name), X(value.c_str())); }

bool has_name(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool is_text(xmlNodePtr node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

xmlNodePtr child(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent->children; c; c = c->next)
    if (has_name(c, name)) return c;
  return nullptr;
}

// Every element below and including `node`, in document order.
void collect_elements(xmlNodePtr node, std::vector<xmlNodePtr>& out) {
  out.push_back(node);
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) collect_elements(c, out);
}

std::vector<xmlNodePtr> elements_named(xmlNodePtr root, const char* name) {
  std::vector<xmlNodePtr> all, out;
  collect_elements(root, all);
  for (xmlNodePtr e : all)
    if (has_name(e, name)) out.push_back(e);
  return out;
}

// Pairs of line feeds become one, in one pass from the left (three become two).
void halve_line_feeds(xmlNodePtr text_node) {
  if (!text_node->content) return;
  std::string text = reinterpret_cast<const char*>(text_node->content);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (out.size() != text.size()) xmlNodeSetContent(text_node, X(out.c_str()));
}

// Removes an element together with the text that follows it up to the next element.
// Elements taken out of the document. They are freed only when the formatting is over: the
// elements collected beforehand may lie inside them (a parameter inside the value of another)
// and are still visited.
class DetachedNodes {
 public:
  DetachedNodes() = default;
  DetachedNodes(const DetachedNodes&) = delete;
  DetachedNodes& operator=(const DetachedNodes&) = delete;
  ~DetachedNodes() {
    for (xmlNodePtr n : nodes_) xmlFreeNode(n);
  }
  void add(xmlNodePtr n) { nodes_.push_back(n); }

 private:
  std::vector<xmlNodePtr> nodes_;
};

void remove_with_tail(xmlNodePtr element, DetachedNodes& removed) {
  xmlNodePtr next = element->next;
  while (next && next->type != XML_ELEMENT_NODE) {
    xmlNodePtr after = next->next;
    xmlUnlinkNode(next);
    xmlFreeNode(next);
    next = after;
  }
  xmlUnlinkNode(element);
  removed.add(element);
}

// The text directly inside an element, in front of its first child element.
void remove_own_text(xmlNodePtr element) {
  xmlNodePtr c = element->children;
  while (c && c->type != XML_ELEMENT_NODE) {
    xmlNodePtr after = c->next;
    if (is_text(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = after;
  }
}

std::string describe(xmlNodePtr variable, xmlNodePtr group) {
  return "\"" + get(variable, "name").value_or("") + "\" in the group \"" + (group ? get(group, "name").value_or("") : "") +
         "\"";
}

// The displayed value moves into "value"; the "Value" child and the element's text go.
void take_displayed_value(xmlNodePtr variable, xmlNodePtr group, DetachedNodes& removed) {
  xmlNodePtr value = child(variable, "Value");
  xmlNodePtr display = value ? child(value, "Display") : nullptr;
  auto shown = display ? get(display, "string") : std::nullopt;
  if (!shown)
    throw ValueError("The parameter " + describe(variable, group) +
                     " has no displayed value (a Value element with a Display element and its \"string\" attribute).");
  remove_with_tail(value, removed);
  remove_own_text(variable);
  set(variable, "value", *shown);
}

bool is_integer_text(const std::string& text) {
  if (text.empty()) return false;
  size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string lower = to_lower(std::string(text));
  if (lower == "nan") return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  // digits [. digits] [e [sign] digits], at least one digit in the mantissa; underscores only
  // between two digits.
  std::string plain;
  size_t i = 0, n = lower.size();
  auto digits = [&](bool& any) {
    while (i < n) {
      char c = lower[i];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        plain += c;
        any = true;
        ++i;
      } else if (c == '_' && any && i + 1 < n && std::isdigit(static_cast<unsigned char>(lower[i + 1])) &&
                 std::isdigit(static_cast<unsigned char>(lower[i - 1]))) {
        ++i;
      } else {
        break;
      }
    }
  };
  bool int_digits = false, frac_digits = false, exp_digits = false;
  digits(int_digits);
  if (i < n && lower[i] == '.') {
    plain += '.';
    ++i;
    digits(frac_digits);
  }
  if (!int_digits && !frac_digits) return std::nullopt;
  if (i < n && lower[i] == 'e') {
    plain += 'e';
    ++i;
    if (i < n && (lower[i] == '+' || lower[i] == '-')) plain += lower[i++];
    digits(exp_digits);
    if (!exp_digits) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (end != plain.data() + plain.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: overflow reads as infinity, underflow as zero.
    bool tiny = plain.find("e-") != std::string::npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

BaseFormatter::BaseFormatter(const EnumDbHelper& tables, std::optional<fs::path> output_folder)
    : tables_(tables), output_folder_(std::move(output_folder)) {}

XmlDocument& BaseFormatter::format_xml(XmlDocument& tree, const std::string& device_type) const {
  xmlNodePtr root = xmlDocGetRootElement(tree.raw());
  if (!root) throw ValueError("The parameter document of the device " + device_type + " is empty.");

  // 1. Every element's parent, noted before anything changes.
  std::vector<xmlNodePtr> elements;
  collect_elements(root, elements);
  std::unordered_map<xmlNodePtr, xmlNodePtr> parent;
  for (xmlNodePtr e : elements)
    for (xmlNodePtr c = e->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) parent[c] = e;

  // 2. Names without namespaces and "Dtm", single line feeds, no "ModifiedInDevice" elements.
  DetachedNodes removed;
  for (xmlNodePtr e : elements) {
    e->ns = nullptr;
    std::vector<xmlAttrPtr> qualified;
    for (xmlAttrPtr a = e->properties; a; a = a->next)
      if (a->ns) qualified.push_back(a);
    for (xmlAttrPtr a : qualified) {
      // Re-set without namespace: such attributes move behind the others.
      std::string local = reinterpret_cast<const char*>(a->name);
      xmlChar* v = xmlNodeListGetString(tree.raw(), a->children, 1);
      std::string value = v ? reinterpret_cast<const char*>(v) : "";
      if (v) xmlFree(v);
      xmlRemoveProp(a);
      set(e, local.c_str(), value);
    }
    std::string name = reinterpret_cast<const char*>(e->name);
    if (name.starts_with("Dtm")) {
      std::string renamed;
      for (size_t pos = 0; pos < name.size();) {
        if (name.compare(pos, 3, "Dtm") == 0) {
          pos += 3;
        } else {
          renamed += name[pos++];
        }
      }
      xmlNodeSetName(e, X(renamed.c_str()));
    }
    for (xmlNodePtr c = e->children; c && c->type != XML_ELEMENT_NODE; c = c->next)
      if (is_text(c)) halve_line_feeds(c);
    for (xmlNodePtr c = e->next; c && c->type != XML_ELEMENT_NODE; c = c->next)
      if (is_text(c)) halve_line_feeds(c);
    if (get(e, "name") == "ModifiedInDevice" && parent.count(e) && e->parent == parent[e]) remove_with_tail(e, removed);
  }
  // Every element and attribute is now without namespace: the declarations go as well.
  for (xmlNodePtr e : elements) {
    if (e->nsDef) {
      xmlFreeNsList(e->nsDef);
      e->nsDef = nullptr;
    }
  }

  auto group_and_channel = [&](xmlNodePtr variable) {
    auto g = parent.find(variable);
    xmlNodePtr group = g == parent.end() ? nullptr : g->second;
    auto c = group ? parent.find(group) : parent.end();
    if (!group || c == parent.end())
      throw ValueError("The parameter " + describe(variable, group) +
                       " has no channel above its group in the parameter document of " + device_type + ".");
    return std::pair{group, c->second};
  };

  // 3. Parameters.
  for (xmlNodePtr variable : elements_named(root, TARGET_TAG)) {
    auto [group, channel] = group_and_channel(variable);
    auto group_name = get(group, "name");
    auto channel_name = get(channel, "name");
    if (!group_name || group_name->empty() || !channel_name || channel_name->empty()) continue;

    auto project_name = get(variable, "name");
    const auto& rows = tables_.get_parameter(device_type, *channel_name, *group_name, project_name.value_or(""));
    if (project_name && !rows.empty()) {
      const ParameterRow& row = rows.front();
      take_displayed_value(variable, group, removed);
      std::string shown = *get(variable, "value");
      set(variable, "id", *project_name);
      if (std::string name = row.name(); !name.empty()) set(variable, "name", name);
      else xmlUnsetProp(variable, X("name"));

      std::string type = row.type.value_or("");
      if (type == "ENUM") {
        set(variable, "unit", "enum");
        // Map A (enum values that double as units) first; a value without a name there, or
        // an empty map A, falls back to map B (all enum values).
        const EnumMap& a = tables_.get_enum(row.subtype);
        bool use_b = a.empty();
        if (!a.empty()) {
          auto it = a.find(shown);
          if (it != a.end()) {
            if (!it->second.empty()) set(variable, "string", it->second);
            else use_b = true;
          }
        }
        if (use_b) {
          const EnumMap& b = tables_.get_enum_string(row.subtype);
          auto it = b.find(shown);
          if (it != b.end() && !it->second.empty()) set(variable, "string", it->second);
        }
      } else if (type == "FLOAT" || type == "INT") {
        auto number = read_number(shown);
        bool has_gain = row.real_gain && !row.real_gain->empty();
        if (number && has_gain) {
          if (type != "INT") set(variable, "value", format_float(*number));
          if (row.unit && is_integer_text(*row.unit)) {
            auto unit = tables_.get_unit(*row.unit);
            // Units beginning "!:" refer to another parameter and are not shown.
            if (unit && !unit->empty() && unit->find("!:") == std::string::npos) set(variable, "unit", *unit);
          }
        }
      }
    }
    if (child(variable, "Value") && get(variable, "name") == "ConsistentState") take_displayed_value(variable, group, removed);
  }

  // 4. Channel and group names, looked up again for each parameter below them.
  for (xmlNodePtr variable : elements_named(root, TARGET_TAG)) {
    auto [group, channel] = group_and_channel(variable);
    if (auto id = get(channel, "name"); id && !id->empty()) {
      if (auto name = tables_.get_db_channel_name(*id, device_type)) {
        set(channel, "id", *id);
        set(channel, "name", *name);
      }
    }
    if (auto id = get(group, "name"); id && !id->empty()) {
      if (auto name = tables_.get_db_group_name(*id, device_type)) {
        set(group, "id", *id);
        set(group, "name", *name);
      }
    }
  }

  // 5. The namespace as a plain attribute of the root.
  set(root, "xmlns", kPersistentNs);

  // 6.
  if (output_folder_) write_converted_xml(tree, fs::path(output_folder_->string() + "/" + device_type + ".xml"));
  return tree;
}

void write_converted_xml(const XmlDocument& tree, const fs::path& file) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(tree.raw(), &mem, &size, "UTF-8");
  if (!mem) throw IoError("The converted document for '" + file.string() + "' cannot be serialised.");
  std::string text(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);

  write_file_atomically(file, text);
}

XmlDocument pactware_convert(const fs::path& project, const std::string& device_type,
                             const std::optional<fs::path>& output_folder, const fs::path& database) {
  if (output_folder) require_plain_name(device_type, "The device type");
  XmlDocument tree = extract_file(project, device_type);
  EnumDbHelper tables(database);
  BaseFormatter(tables, output_folder).format_xml(tree, device_type);
  return tree;
}

XmlDocument pactware_convert(const fs::path& project, const std::string& device_type,
                             const std::optional<fs::path>& output_folder) {
  // The device type names the output file: nothing is read for one that would name a path.
  if (output_folder) require_plain_name(device_type, "The device type");
  // Extraction first: a project that cannot be read fails before the database is looked for.
  XmlDocument tree = extract_file(project, device_type);
  EnumDbHelper tables(find_enum_database());
  BaseFormatter(tables, output_folder).format_xml(tree, device_type);
  return tree;
}

}  // namespace velmora::pactware
