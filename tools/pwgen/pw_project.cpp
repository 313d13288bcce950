/*
 * Builds project files of a device configuration tool from a description in memory, either as a
 * SQLite database or as one XML file. Each device's parameters become an XML document, which is
 * packed as an attribute into a second one, encoded as UTF-16, given a binary header and turned
 * into Base64; both writers store that same text. Devices come from built-in samples, from a JSON
 * description, or as fillers that bring a project to a wanted size. Samples and JSON edits meet in
 * set_value() and remove_parameter(), so they have to run before a device is written. Faulty
 * descriptions and files that cannot be written end in exceptions.
 */
#include "tools/pwgen/pw_project.hpp"

#include <iconv.h>
#include <openssl/evp.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/xml.hpp"

namespace velmora::pwgen {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPersistentNs = "x-schema:excmPersistentParameterSchema.xml";
constexpr const char* kFdtTypesNs = "x-schema:FDTDataTypesSchema.xml";

// Text for an XML attribute value; line breaks as character references so that they survive
// attribute normalisation.
std::string escape_attribute(const std::string& text) { return escape_markup(text, MarkupEscape::XmlAttributeExact); }

std::string escape_text(const std::string& text) { return escape_markup(text); }

// Returns the UTF-16 text as raw bytes, so size() counts bytes and not characters. Naming the byte
// order in the encoding keeps iconv from putting a byte-order mark in front.
std::string to_utf16le(const std::string& utf8) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
    throw std::runtime_error("no UTF-16 encoder");
  // Twice the input is enough: one to three UTF-8 bytes become two bytes, and four become four.
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t o_left = out.size();
  size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error(std::string("UTF-16 encoding failed: ") + std::strerror(errno));
  // iconv lowers o_left by what it has written, so the difference is the real length.
  out.resize(out.size() - o_left);
  return out;
}

std::string base64(const std::string& bytes) {
  // Four characters for each group of three bytes begun, plus one for the zero byte that
  // EVP_EncodeBlock appends. For 4 bytes that is 4 * 2 + 1 = 9; the function returns 8, and the
  // resize below cuts the zero off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Writes the lowest byte first whatever the machine's own order: 1 becomes 01 00 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Depends on the index alone, so the same project gives the same ids each time. The first part
// repeats after 256 devices; the last part keeps counting and keeps the ids distinct. Index 0
// gives {5C0FA100-3E2B-4C71-9A60-0000007E1000}.
std::string node_id(size_t index) {
  return fmt::format("{{5C0FA1{:02X}-3E2B-4C71-9A60-{:012X}}}", index % 256, 0x7E1000 + index);
}

// Without a caption the type is used, with blanks for underscores and a number counted from 1:
// SIGO_TA at index 0 becomes "SIGO TA #1".
std::string caption_of(const PwDevice& device, size_t index) {
  if (!device.caption.empty()) return device.caption;
  std::string name = device.device_type;
  std::replace(name.begin(), name.end(), '_', ' ');
  return name + " #" + std::to_string(index + 1);
}

std::string type_text_of(const PwDevice& device) {
  return device.type_text.empty() ? device.device_type : device.type_text;
}

void write_variable(std::string& out, const PwVariable& v) {
  // Raw XML goes out as it is, without escaping, and replaces id and display altogether. Whoever
  // sets it has to supply a well-formed element.
  if (v.raw_xml) {
    out += "      " + *v.raw_xml + "\n";
    return;
  }
  out += "      <Variable name=\"" + escape_attribute(v.id) + "\">\n";
  out += "        <Value>\n";
  out += "          <Display fdt:string=\"" + escape_attribute(v.display) + "\"/>\n";
  out += "        </Value>\n";
  out += "      </Variable>\n";
}

// Each line ends in a line break, the last one included, and an empty text gives no line. 160
// characters at width 76 become lines of 76, 76 and 8. The width must not be 0, as it is a divisor
// and the step of the loop.
std::string lines_of(const std::string& text, size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / width + 1);
  for (size_t i = 0; i < text.size(); i += width) {
    out.append(text, i, width);
    out += '\n';
  }
  return out;
}

}  // namespace

// The declaration says utf-16 although the string is still UTF-8 here; it becomes true when
// data_stream() encodes the finished text as a whole.
std::string parameter_document(const PwDevice& device) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";
  out += std::string("<FDT xmlns=\"") + kPersistentNs + "\" xmlns:fdt=\"" + kFdtTypesNs + "\">\n";
  if (device.with_dtm_ident)
    out += R"(  <DtmIdentification name="_DTM_IDENT" deviceType=")" + escape_attribute(device.device_type) +
           "\" manufacturer=\"Velmora\" dtmVersion=\"1.4.2\"/>\n";
  out += R"(  <DtmDevice fdt:readAccess="1" fdt:writeAccess="1" name=")" + escape_attribute(device.device_type) +
         "\">\n";
  for (const auto& channel : device.channels) {
    out += "  <DtmChannel name=\"" + escape_attribute(channel.id) + "\">\n";
    for (const auto& group : channel.groups) {
      out += "    <DtmParameterGroup name=\"" + escape_attribute(group.id) + "\">\n";
      for (const auto& v : group.variables) write_variable(out, v);
      out += "    </DtmParameterGroup>\n";
    }
    out += "  </DtmChannel>\n";
  }
  if (device.filler_parameters > 0) {
    // The DTM's own bookkeeping: parameters the enum database does not know.
    out += "  <DtmChannel name=\"CH_DTM\">\n    <DtmParameterGroup name=\"DTM_INTERNAL\">\n";
    // The values look irregular but depend only on the index, so repeated runs give the same file:
    // index 1 gives "7919.729", index 2 "5838.458".
    for (size_t i = 0; i < device.filler_parameters; ++i) {
      write_variable(out, PwVariable{fmt::format("DTM_P{:05}", i),
                                     fmt::format("{}.{:03}", (i * 7919) % 10000, (i * 104729) % 1000), std::nullopt});
    }
    out += "    </DtmParameterGroup>\n  </DtmChannel>\n";
  }
  out += "  </DtmDevice>\n</FDT>";
  return out;
}

// The layers from the inside out: parameter document, outer XML, UTF-16, binary header, Base64. A
// reader has to undo them in the opposite order.
std::string data_stream(const PwDevice& device) {
  std::string stream;
  stream += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  stream += std::string("<FDT xmlns=\"") + kPersistentNs + "\" xmlns:fdt=\"" + kFdtTypesNs + "\">\n";
  stream += "  <VariableList>\n";
  stream += "    <Variable name=\"DtmVersion\"><Value><fdt:StringData string=\"1.4.2\"/></Value></Variable>\n";
  // The whole inner document is one attribute value here, so its markup is escaped a second time:
  // an ampersand in a display text, &amp; in the inner document, becomes &amp;amp; in the outer
  // one.
  stream += R"(    <Variable name="DtmDeviceData"><Value><fdt:StringData string=")" +
            escape_attribute(parameter_document(device)) + "\"/></Value></Variable>\n";
  stream += "    <Variable name=\"DtmState\"><Value><fdt:StringData string=\"consistent\"/></Value></Variable>\n";
  stream += "  </VariableList>\n</FDT>\n";
  // The whole stream, header included, decodes as UTF-16: a length whose low word would be a
  // surrogate is moved on by blanks behind the document.
  auto is_surrogate = [](std::size_t length) { return (length & 0xF800) == 0xD800; };
  // The length is tested in bytes after encoding. Low words from 0xD800 to 0xDFFF are the
  // surrogates, so a length of 0xD900 grows by two bytes per blank until it reaches 0xE000, which
  // takes 896 blanks.
  std::string text = to_utf16le(stream);
  while (is_surrogate(text.size())) text += std::string(" \0", 2);

  // Binary header: magic 93 B2 00 00 (so the Base64 text begins "k7IA"), format version,
  // length of the text in bytes, and a reserved word.
  std::string bytes;
  // The length is given explicitly, because the literal would otherwise end at its first zero
  // byte.
  bytes += std::string("\x93\xB2\x00\x00", 4);
  put_u32(bytes, 1);
  // Taken after the padding, so the added blanks count as part of the text.
  put_u32(bytes, static_cast<std::uint32_t>(text.size()));
  bytes += std::string("\x00\x00\x20\x00", 4);
  bytes += text;
  // A UTF-16 zero behind the text, which the length in the header does not include.
  bytes += std::string("\x00\x00", 2);
  return base64(bytes);
}

// The tree lives in the rows of DATANODE: a ChildNode row under ROOT names a device's id, and
// further rows use that id as their parent. The parameters hang under the same id with a prefix.
void write_pw5(const PwProject& project, const fs::path& file) {
  std::error_code ec;
  // An existing database would be opened and the CREATE TABLE statements would then fail, so the
  // old file goes first. With the error code given, a removal that fails does not throw here.
  fs::remove(file, ec);
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // Has to come before the transaction, since SQLite does not change the journal mode inside one.
  // Without a journal there is no rollback, so the file is complete only once commit() has
  // returned.
  db.exec("PRAGMA journal_mode = OFF");
  // One transaction around all rows, so that SQLite does not begin and end one for each insert.
  SQLite::Transaction transaction(db);
  db.exec("CREATE TABLE PROJECTINFO (KEY TEXT, VALUE TEXT)");
  db.exec("CREATE TABLE DATANODE (NODEID INTEGER PRIMARY KEY, PARENTNODEID TEXT, NAME TEXT, DATA TEXT)");
  SQLite::Statement info(db, "INSERT INTO PROJECTINFO (KEY, VALUE) VALUES (?, ?)");
  for (auto [k, v] : {std::pair{"ProjectName", project.name.c_str()}, {"FormatVersion", "5.0"}}) {
    info.bind(1, k);
    info.bind(2, v);
    info.exec();
    // A statement that has run must be reset before it can be bound and run again.
    info.reset();
  }
  // NODEID is left out: as an INTEGER PRIMARY KEY it is numbered by SQLite itself.
  SQLite::Statement row(db, "INSERT INTO DATANODE (PARENTNODEID, NAME, DATA) VALUES (?, ?, ?)");
  auto add = [&](const std::string& parent, const std::string& name, const std::string& data) {
    row.bind(1, parent);
    row.bind(2, name);
    row.bind(3, data);
    row.exec();
    row.reset();
  };
  add("ROOT", "NodeCaption", "HOST PC");
  for (size_t i = 0; i < project.devices.size(); ++i) {
    const auto& device = project.devices[i];
    std::string id = node_id(i);
    // Here the id is the data, and in the rows below it is the parent. Both must be the same text,
    // or the device loses its place in the tree.
    add("ROOT", "ChildNode", id);
    add(id, "NodeCaption", caption_of(device, i));
    add(id, "DeviceType", type_text_of(device));
    add("DTMINSTANCEDATA_DTM_" + id, "Version", "1.0");
    add("DTMINSTANCEDATA_DTM_" + id, "DtmDataStream", data_stream(device));
  }
  transaction.commit();
}

// The same devices as one XML file. Each node's data is a document of its own inside an attribute,
// and the Base64 text in it is broken into lines of 76 characters.
void write_pw4(const PwProject& project, const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out << R"(<PWProject Version="4.1" Name=")" << escape_attribute(project.name) << "\">\n";
  out << "  <ProjectNodes>\n";
  out << "    <ProjectNode NodeCaption=\"HOST PC\" NodeId=\"ROOT\"/>\n";
  for (size_t i = 0; i < project.devices.size(); ++i) {
    const auto& device = project.devices[i];
    std::string node_doc;
    node_doc += "<PWData>\n";
    node_doc += "  <PWDataItem name=\"NodeInfo\"/>\n";
    node_doc += "  <PWDataItem name=\"DtmTypeInfo\"><Value>" + escape_text(type_text_of(device)) + "</Value></PWDataItem>\n";
    // Base64 has no characters that XML would need escaped, so unlike the type text it goes in
    // directly. Its line breaks are kept by the attribute escaping further down.
    node_doc += "  <PWDataItem name=\"DtmDataStream\"><Value>\n" + lines_of(data_stream(device), 76) +
                "</Value></PWDataItem>\n";
    node_doc += "</PWData>\n";
    // The node data carries one marker character (here U+00A7) in front of its document.
    out << "    <ProjectNode NodeCaption=\"" << escape_attribute(caption_of(device, i)) << "\" NodeId=\""
        << node_id(i) << "\" ParentId=\"ROOT\">\n";
    out << "      <NodeData Data=\"\xC2\xA7" << escape_attribute(node_doc) << "\"/>\n";
    out << "    </ProjectNode>\n";
  }
  out << "  </ProjectNodes>\n</PWProject>\n";
  // Closing writes out what is still buffered, so the check after it also notices a disk that
  // filled up at the end.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The ending alone decides the format, and its case does not matter: ".PW5" works like ".pw5". Any
// other ending, or none, throws before a file is touched.
void write_project(const PwProject& project, const fs::path& file) {
  std::string ext = file.extension().string();
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".pw5") return write_pw5(project, file);
  if (ext == ".pw4") return write_pw4(project, file);
  throw std::runtime_error("a project file ends in .pw4 or .pw5: " + file.string());
}

// ---- Sample parameter sets -------------------------------------------------------------------

void set_value(PwDevice& device, const std::string& channel, const std::string& group, const std::string& parameter,
               const std::string& display) {
  // Finds or creates the channel, the group and the parameter in turn. New entries go to the end,
  // so the order of the calls is the order in the file, while a known parameter keeps its place
  // and only changes its display text.
  auto ch = std::find_if(device.channels.begin(), device.channels.end(), [&](auto& c) { return c.id == channel; });
  // insert() returns an iterator to the new element; the earlier one is invalid once the vector
  // has grown.
  if (ch == device.channels.end()) ch = device.channels.insert(device.channels.end(), PwChannel{channel, {}});
  auto gr = std::find_if(ch->groups.begin(), ch->groups.end(), [&](auto& g) { return g.id == group; });
  if (gr == ch->groups.end()) gr = ch->groups.insert(ch->groups.end(), PwGroup{group, {}});
  // Raw variables are passed over even if their id matches, since their display text is never
  // written. The value then goes into a new variable of its own.
  auto var = std::find_if(gr->variables.begin(), gr->variables.end(),
                          [&](auto& v) { return !v.raw_xml && v.id == parameter; });
  if (var == gr->variables.end()) gr->variables.push_back(PwVariable{parameter, display, std::nullopt});
  else var->display = display;
}

void remove_parameter(PwDevice& device, const std::string& channel, const std::string& group,
                      const std::string& parameter) {
  // Looks through all channels and groups with the given names, so duplicates are removed too. A
  // path that matches nothing is no error, and a group that becomes empty stays.
  for (auto& ch : device.channels) {
    if (ch.id != channel) continue;
    for (auto& gr : ch.groups) {
      if (gr.id != group) continue;
      std::erase_if(gr.variables, [&](const PwVariable& v) { return !v.raw_xml && v.id == parameter; });
    }
  }
}

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

void add_group(PwDevice& d, const std::string& channel, const std::string& group, const Values& values) {
  for (const auto& [id, display] : values) set_value(d, channel, group, id, display);
}

void add_device_identification(PwDevice& d, const std::string& date, const std::string& message) {
  add_group(d, "CH_DEVICE", "DEV_IDENT",
            {{"DEV_DATE", date},
             {"DEV_MESSAGE", message},
             {"DEV_TAG", "TT-101"},
             {"DEV_DESC", "BOILER INLET"},
             {"DEV_ORDERNO", "123456"},
             {"DEV_SERNO", "SN004711"},
             {"ConsistentState", "1"}});
}

// Ten points with an X and a Y each, IN_P1X to IN_P10Y, all of them set to "QNAN".
void add_support_points(PwDevice& d) {
  for (int i = 1; i <= 10; ++i) {
    set_value(d, "CH_IN", "PARA_SP", "IN_P" + std::to_string(i) + "X", "QNAN");
    set_value(d, "CH_IN", "PARA_SP", "IN_P" + std::to_string(i) + "Y", "QNAN");
  }
}

void add_coefficients(PwDevice& d) {
  for (int i = 0; i <= 4; ++i) set_value(d, "CH_IN", "PARA_POLY", "POLY_KOEFF" + std::to_string(i), "QNAN");
}

// The sensor's id is spelt "Sensor" here and "SENSOR" in the other inputs. Ids are compared
// exactly, so a JSON edit with the wrong spelling adds a second parameter instead of changing this
// one.
void add_temperature_input(PwDevice& d) {
  add_group(d, "CH_IN", "PARA_IN",
            {{"BA", "0"},
             {"BE", "150"},
             {"Sensor", "2"},
             {"SE_CONN", "3"},
             {"TE_TYPE", "4"},
             {"SE_CONN3", "0"},
             {"UNIT", "32"},
             {"FILTER", "2"},
             {"RESISTOR_2W", "0"},
             {"COLD_JUNC", "0"}});
}

void add_analog_output(PwDevice& d, const std::string& channel, bool with_sensor_errors) {
  add_group(d, channel, "PARA_OUT_ANA",
            {{"OUTMODE", "39"},
             {"BAA", "4"},
             {"BEA", "20"},
             {"STDVAL", "2"},
             {"ERR_SENS_LOW", "3.6"},
             {"ERR_SENS_HIGH", "21"}});
  if (with_sensor_errors) add_group(d, channel, "PARA_OUT_ERR", {{"ERR_SENS_SC", "21"}, {"ERR_SENS_WB", "3.6"}});
}

// Relay 1 gets its own set of values, with a threshold of 80 and a delay of 1.5; any other number
// gets the second set, so that a device with two relays shows two different ones.
void add_relay(PwDevice& d, int number) {
  std::string channel = "CH_REL" + std::to_string(number);
  bool limit = number == 1;
  add_group(d, channel, "PARA_RELAY",
            {{"SW_BEHAV", limit ? "1" : "3"},
             {"TENDENCY", limit ? "0" : "1"},
             {"INVERSION", "0"},
             {"ALARM", limit ? "1" : "0"},
             {"HOLD", "0"},
             {"MODE", "1"},
             {"DELAY_ON", limit ? "1.5" : "0"},
             {"DELAY_OFF", "0"},
             {"TEND_TIME", "10"},
             {"TEND_VALUE", "2.5"}});
  add_group(d, channel, "PARA_THRES",
            {{"THRES1", limit ? "80" : "0"}, {"HYST1", "2"}, {"THRES2", "0"}, {"HYST2", "0"}});
}

void add_modified_markers(PwDevice& d) {
  // DTMs mark parameters changed in the device with such entries; the converter drops them.
  for (auto& ch : d.channels)
    for (auto& gr : ch.groups)
      if (gr.id == "DEV_IDENT") {
        // Goes in behind the first entry, so the group must not be empty. The samples ensure this
        // by filling DEV_IDENT before they call this function.
        gr.variables.insert(gr.variables.begin() + 1, PwVariable{"ModifiedInDevice", "0", std::nullopt});
        return;
      }
}

}  // namespace

// Each of these types has its own branch in sample_device(); a type added here needs one there as
// well, or it gets the generic device.
std::vector<std::string> sample_device_types() {
  return {"ZEPA-AB-I", "SIGO_TA",  "SIGO_AA",   "SIGO_TLS", "SIGO_ALS",
          "SIGO_AALS", "SIGO_AASP", "KORU_TA",  "SIGO_ALSA", "SIGO_TLSA"};
}

// An unknown type is no error: it yields a small generic device without a DEV_IDENT group, which
// project_with_fillers() uses for its fillers.
PwDevice sample_device(const std::string& type) {
  PwDevice d;
  d.device_type = type;
  if (type == "ZEPA-AB-I") {
    add_group(d, "CH_DEVICE", "DEV_IDENT",
              {{"DEV_DATE", "18.04.2019"}, {"DEV_MESSAGE", "AIR BLOWER HALL 3"}, {"DEV_TAG", "AB-0815"},
               {"DEV_DESC", "ZEPA-AB-I"}, {"ConsistentState", "1"}});
    add_group(d, "CH_DEVICE", "ABI_AVER", {{"AVGTIME", "300"}});
    add_group(d, "CH_OUT", "ABI_ALARM@Para", {{"ACT", "32"}, {"SCHWELLE", "45"}, {"HYST", "-2.5"}});
    add_group(d, "CH_OUT", "ABB_KLIMA@Para", {{"ACT", "49"}, {"SCHWELLE", "20"}, {"HYST", "-1"}});
    add_group(d, "CH_OUT", "ABI_TRIG@Para",
              {{"OVUNTEMP", "1"}, {"SENSFAIL", "1"}, {"OVERLOAD", "0"}, {"OUTOPEN", "1"}, {"OVUNVOLT", "0"}});
    add_group(d, "CH_OUT", "ABI_FANOUT@Para", {{"MAX_CURRENT", "1800"}, {"MIN_CURRENT", "250"}});
    add_group(d, "CH_TEMP", "ABI_SENS1@Para", {{"ACT", "1"}, {"SCHWELLE", "35"}, {"HYST", "-5"}});
    add_group(d, "CH_TEMP", "ABI_SENS2@Para", {{"ACT", "1"}, {"SCHWELLE", "40"}, {"HYST", "-5"}});
    add_group(d, "CH_TEMP", "ABI_SENS3@Para", {{"ACT", "0"}, {"SCHWELLE", "35"}, {"HYST", "-5"}});
    add_modified_markers(d);
    return d;
  }
  bool known = true;
  // The four types share the temperature input and differ in the rest: KORU_TA has no
  // coefficients, SIGO_TLS has relays but no analog output, and SIGO_TLSA has both.
  if (type == "SIGO_TA" || type == "SIGO_TLS" || type == "SIGO_TLSA" || type == "KORU_TA") {
    add_device_identification(d, "24.08.2021", "SIGO CONFIGURED BY PACTWARE");
    add_temperature_input(d);
    add_support_points(d);
    if (type != "KORU_TA") add_coefficients(d);
    if (type == "SIGO_TLS" || type == "SIGO_TLSA") {
      add_relay(d, 1);
      add_relay(d, 2);
    }
    if (type != "SIGO_TLS") add_analog_output(d, "CH_OUT", true);
  } else if (type == "SIGO_AA" || type == "SIGO_ALS") {
    add_device_identification(d, "24.08.2021", "SIGO CONFIGURED BY PACTWARE");
    add_group(d, "CH_IN", "PARA_IN", {{"BA", "4"}, {"BE", "20"}, {"SENSOR", "1"}, {"FILTER", "1"}});
    add_support_points(d);
    if (type == "SIGO_AA") {
      add_analog_output(d, "CH_OUT", true);
    } else {
      add_relay(d, 1);
      add_relay(d, 2);
    }
  } else if (type == "SIGO_AALS" || type == "SIGO_AASP") {
    add_device_identification(d, "24.08.2021", "SIGO CONFIGURED BY PACTWARE");
    add_group(d, "CH_IN", "PARA_IN", {{"BA", "4"}, {"BE", "20"}, {"SENSOR", "1"}, {"UNIT", "39"}, {"FILTER", "0"}});
    add_support_points(d);
    if (type == "SIGO_AALS") {
      add_relay(d, 1);
      add_analog_output(d, "CH_OUT", false);
    } else {
      add_analog_output(d, "CH_OUT1", false);
      add_analog_output(d, "CH_OUT2", false);
      // Overwrites what the call above has just set, so that the two outputs differ: OUTMODE goes
      // from 39 to 58 and the range from 4 to 20 becomes 0 to 10.
      set_value(d, "CH_OUT2", "PARA_OUT_ANA", "OUTMODE", "58");
      set_value(d, "CH_OUT2", "PARA_OUT_ANA", "BAA", "0");
      set_value(d, "CH_OUT2", "PARA_OUT_ANA", "BEA", "10");
      set_value(d, "CH_OUT2", "PARA_OUT_ANA", "STDVAL", "4");
    }
  } else if (type == "SIGO_ALSA") {
    add_device_identification(d, "24.08.2021", "SIGO CONFIGURED BY PACTWARE");
    add_group(d, "CH_IN", "PARA_IN", {{"BA", "0"}, {"BE", "50"}, {"SENSOR", "18"}, {"UNIT", "39"}, {"FILTER", "3"}});
    add_support_points(d);
    add_relay(d, 1);
    add_relay(d, 2);
    add_analog_output(d, "CH_OUT", true);
  } else {
    known = false;
    add_group(d, "CH_DEVICE", "IDENTIFICATION", {{"TAG", "LT-200"}, {"DESCRIPTOR", "TANK 4"}});
    add_group(d, "CH_PV", "BASIC_SETUP", {{"MIN_ADJ", "0.5"}, {"MAX_ADJ", "12.0"}, {"DAMPING", "1"}});
  }
  if (known) add_modified_markers(d);
  return d;
}

// Puts the fillers first and the described devices behind them. A minimum size only ever raises
// the number of filler parameters; without filler devices it has no effect.
PwProject project_with_fillers(std::vector<PwDevice> described, std::size_t filler_devices, double min_size_mb,
                               std::size_t filler_parameters) {
  static const char* kOtherMakers[] = {"VEGAPULS 61",    "VEGABAR 82",       "Micropilot FMR51", "Cerabar PMC71",
                                       "Rosemount 3051", "SITRANS P DS III", "Deltabar PMD75",   "VEGAFLEX 81"};
  std::size_t per_filler = filler_parameters;
  if (min_size_mb > 0 && filler_devices > 0) {
    // A data stream grows linearly with its parameters: two samples give the slope.
    PwDevice probe = sample_device(kOtherMakers[0]);
    // The size with no filler parameters. The second sample, with 100 of them, gives the growth
    // per parameter.
    double base = static_cast<double>(data_stream(probe).size());
    probe.filler_parameters = 100;
    double slope = (static_cast<double>(data_stream(probe).size()) - base) / 100.0;
    double described_bytes = 0;
    for (const auto& d : described) described_bytes += static_cast<double>(data_stream(d).size());
    // Aims 2 percent above the minimum, as the estimate is not exact. For 10 MB, four fillers and
    // no described devices this is 10,695,475 / 4, about 2,673,869 bytes each.
    double per_device = (min_size_mb * 1024 * 1024 * 1.02 - described_bytes) / static_cast<double>(filler_devices);
    // Without this test a small target would make the difference negative, and converting that to
    // an unsigned type is undefined. The + 1 below makes up for the fraction that the conversion
    // cuts off.
    if (per_device > base)
      per_filler = std::max(per_filler, static_cast<std::size_t>((per_device - base) / slope) + 1);
  }
  PwProject project;
  for (std::size_t i = 0; i < filler_devices; ++i) {
    // The names repeat after the end of the list; the running number in the caption tells the
    // devices apart.
    PwDevice d = sample_device(kOtherMakers[i % std::size(kOtherMakers)]);
    d.caption = d.device_type + " (" + std::to_string(i + 1) + ")";
    d.filler_parameters = per_filler;
    project.devices.push_back(std::move(d));
  }
  for (auto& d : described) {
    // Described devices get the number the caller asked for, not the one raised for the size, and
    // keep a larger number of their own.
    d.filler_parameters = std::max(d.filler_parameters, filler_parameters);
    project.devices.push_back(std::move(d));
  }
  return project;
}

// ---- JSON description ------------------------------------------------------------------------

namespace {

// A missing key gives the fallback, but a key with another type, null included, throws. A number
// therefore has to be written as text in the description.
std::string text_of(const nlohmann::json& j, const char* key, const std::string& fallback = "") {
  if (!j.contains(key)) return fallback;
  if (!j[key].is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a text");
  return j[key].get<std::string>();
}

void split_path(const std::string& path, std::string& channel, std::string& group, std::string& parameter) {
  auto a = path.find('/');
  // Without a first slash the second search is skipped, and the one check below covers both cases.
  auto b = a == std::string::npos ? a : path.find('/', a + 1);
  if (b == std::string::npos) throw std::runtime_error("parameter path CHANNEL/GROUP/PARAMETER expected: " + path);
  channel = path.substr(0, a);
  // For CH_IN/PARA_IN/BA the slashes are at 5 and 13, so the group starts at 6 and has 13 - 5 - 1
  // = 7 characters. Further slashes stay in the parameter.
  group = path.substr(a + 1, b - a - 1);
  parameter = path.substr(b + 1);
}

}  // namespace

// The steps build on each other: the sample gives the starting state, "type" renames it,
// "channels" appends to it, and the single edits come last. Unknown keys are ignored.
PwProject project_from_json(const nlohmann::json& description) {
  if (!description.is_object()) throw std::runtime_error("a project description is a JSON object");
  PwProject project;
  project.name = text_of(description, "name", project.name);
  if (!description.contains("devices") || !description["devices"].is_array())
    throw std::runtime_error("a project description has an array \"devices\"");
  for (const auto& jd : description["devices"]) {
    if (!jd.is_object()) throw std::runtime_error("each device is a JSON object");
    PwDevice d;
    if (jd.contains("sample")) d = sample_device(text_of(jd, "sample"));
    // Changes only the name of the type; the parameters stay those of the sample. Without a sample
    // the fallback is empty, and the check below asks for one of the two.
    d.device_type = text_of(jd, "type", d.device_type);
    if (d.device_type.empty()) throw std::runtime_error(R"(a device needs "sample" or "type")");
    d.caption = text_of(jd, "caption");
    d.type_text = text_of(jd, "type_text");
    if (jd.contains("dtm_ident")) d.with_dtm_ident = jd["dtm_ident"].get<bool>();
    if (jd.contains("filler_parameters")) d.filler_parameters = jd["filler_parameters"].get<std::size_t>();
    for (const auto& jc : jd.value("channels", nlohmann::json::array())) {
      // Appended as it is, even if the sample already has a channel with this id. set_value()
      // would then find the sample's channel, as it takes the first match.
      PwChannel channel{text_of(jc, "id"), {}};
      for (const auto& jg : jc.value("groups", nlohmann::json::array())) {
        PwGroup group{text_of(jg, "id"), {}};
        for (const auto& jv : jg.value("variables", nlohmann::json::array())) {
          PwVariable v{text_of(jv, "id"), text_of(jv, "value"), std::nullopt};
          // Once set, this is what write_variable() writes, and "id" and "value" are no longer
          // used.
          if (jv.contains("raw")) v.raw_xml = text_of(jv, "raw");
          group.variables.push_back(std::move(v));
        }
        channel.groups.push_back(std::move(group));
      }
      d.channels.push_back(std::move(channel));
    }
    for (const auto& [path, value] : jd.value("values", nlohmann::json::object()).items()) {
      std::string c, g, p;
      split_path(path, c, g, p);
      set_value(d, c, g, p, value.get<std::string>());
    }
    // Comes after the other steps, so it can also take out what the sample or the channel list has
    // put in.
    for (const auto& path : jd.value("remove", nlohmann::json::array())) {
      std::string c, g, p;
      split_path(path.get<std::string>(), c, g, p);
      remove_parameter(d, c, g, p);
    }
    project.devices.push_back(std::move(d));
  }
  return project;
}

}  // namespace velmora::pwgen
