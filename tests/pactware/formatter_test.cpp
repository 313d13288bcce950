// Formatting an extracted parameter document with the enum/parameter database.
#include <unistd.h>

#include <cmath>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "common/value.hpp"
#include "pactware_converter/enum_db.hpp"
#include "pactware_converter/formatter.hpp"
#include "pw_test_support.hpp"

namespace velmora::pactware {
namespace {

namespace fs = std::filesystem;
using pwtest::Attributes;
using pwtest::TempDir;

// A database with one device type, one channel and the cases of the formatting rules.
constexpr const char* kTestDatabase = R"SQL(
CREATE TABLE Texts (TEXT_IDX INTEGER, Text_7 TEXT, Text_9 TEXT);
CREATE TABLE ModuleTypes (idx INTEGER, ModuleType TEXT);
CREATE TABLE Channels (ChannelType TEXT, ChannelId TEXT, name INTEGER, ModuleType INTEGER);
CREATE TABLE "Groups" (ChannelType TEXT, GroupId TEXT, GroupType TEXT, name INTEGER);
CREATE TABLE Parameters (GroupType TEXT, ParameterId TEXT, type TEXT, name INTEGER, subtype TEXT,
                         defaultvalue TEXT, realGain REAL, unit INTEGER);
CREATE TABLE Enums (enumSubType TEXT, value TEXT, valuetext INTEGER);
INSERT INTO ModuleTypes VALUES (1, 'TEST_DEV'), (2, 'OTHER_DEV');
INSERT INTO Texts VALUES
  (1, 'Kanal A', 'Channel A'), (2, 'Gruppe A', 'Group A'),
  (10, 'Nur deutsch', ''), (11, 'Gleitkomma', 'Float value'), (12, 'Ganzzahl', 'Int value'),
  (13, 'Ohne Faktor', 'No gain'), (14, 'Verwiesen', 'Referenced unit'), (15, 'Aufzaehlung B', 'Enum B'),
  (16, 'Aufzaehlung A', 'Enum A'), (17, 'Zeichen', 'Text value'), (18, '', NULL),
  (20, 'mA', 'milliampere'), (21, '!:UNIT', '!:UNIT'), (22, '', ''),
  (30, 'Zwei', 'Two'), (31, 'Drei', ''),
  (40, 'Sieben', 'Seven'), (42, '', ''), (43, 'Acht', 'Eight'), (44, 'Neun', 'Nine');
INSERT INTO Channels VALUES ('CT_A', 'CH_A', 1, 1), ('CT_A', 'CH_OTHER', 1, 2);
INSERT INTO "Groups" VALUES ('CT_A', 'GRP_A', 'GT_A', 2), ('CT_A', 'GRP_PLAIN', 'GT_A', NULL);
INSERT INTO Parameters VALUES
  ('GT_A', 'P_GERMAN', 'STRING', 10, NULL, NULL, NULL, NULL),
  ('GT_A', 'P_FLOAT', 'FLOAT', 11, NULL, NULL, 1.0, 20),
  ('GT_A', 'P_INT', 'INT', 12, NULL, NULL, 1.0, 20),
  ('GT_A', 'P_NOGAIN', 'FLOAT', 13, NULL, NULL, NULL, 20),
  ('GT_A', 'P_REF', 'FLOAT', 14, NULL, NULL, 2.5, 21),
  ('GT_A', 'P_EMPTYUNIT', 'FLOAT', 11, NULL, NULL, 1.0, 22),
  ('GT_A', 'P_ENUM_B', 'ENUM', 15, 'B_ONLY', NULL, NULL, NULL),
  ('GT_A', 'P_ENUM_A', 'ENUM', 16, 'A_AND_B', NULL, NULL, NULL),
  ('GT_A', 'P_TEXT', 'STRING', 17, NULL, NULL, 1.0, 20),
  ('GT_A', 'P_NONAME', 'STRING', 18, NULL, NULL, NULL, NULL),
  ('GT_A', 'P_UNIT40', 'INT', 12, NULL, NULL, 1.0, 40),
  ('GT_A', 'P_UNIT42', 'INT', 12, NULL, NULL, 1.0, 42);
INSERT INTO Enums VALUES
  ('B_ONLY', '2', 30), ('B_ONLY', '3', 31),
  ('A_AND_B', '7', 40), ('A_AND_B', '8', 42), ('A_AND_B', '8', 43), ('A_AND_B', '9', 44);
)SQL";

// Each test gets its own folder with a database built from the SQL above, and the lookup tables
// read from it. Test bodies build a small project document with variable() and in_group(), pass it
// through format(), and inspect the tree that comes back.
class Formatting : public ::testing::Test {
 protected:
  void SetUp() override {
    pwtest::make_database(dir / "database.sqlite", kTestDatabase);
    tables = std::make_unique<EnumDbHelper>(dir / "database.sqlite");
  }

  // Formats a DtmDevice document body (channels, groups, parameters) for the device type.
  XmlDocument format(const std::string& body, const std::string& device_type = "TEST_DEV") {
    // The body is pasted between the tags as text, so it has to be well-formed XML and may use the
    // fdt prefix declared here. The line feeds around DtmDevice are part of the document and show
    // up again in the full dump compared further down.
    XmlDocument doc = XmlDocument::parse_string(
        "<FDT xmlns=\"x-schema:excmPersistentParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
        "<DtmDevice fdt:readAccess=\"1\" name=\"" +
        device_type + "\">" + body + "</DtmDevice>\n</FDT>");
    // format_xml changes the document in place, which is why doc itself is returned. The device
    // type is passed as well as written into the name attribute, because the lookups use the
    // argument.
    BaseFormatter(*tables).format_xml(doc, device_type);
    return doc;
  }

  // The texts are inserted without escaping, so ids and values must not contain quotes, ampersands
  // or angle brackets. Anything in extra goes directly behind the name attribute and therefore has
  // to begin with a blank.
  static std::string variable(const std::string& id, const std::string& shown, const std::string& extra = "") {
    return "<Variable name=\"" + id + "\"" + extra + "><Value><Display fdt:string=\"" + shown +
           "\"/></Value></Variable>";
  }
  static std::string in_group(const std::string& variables, const std::string& group = "GRP_A",
                              const std::string& channel = "CH_A") {
    return "<DtmChannel name=\"" + channel + "\"><DtmGroup name=\"" + group + "\">" + variables +
           "</DtmGroup></DtmChannel>";
  }

  // Declared before the tables so that it is destroyed after them: the helper is gone by the time
  // the folder and its database file are removed.
  TempDir dir;
  std::unique_ptr<EnumDbHelper> tables;
};

// The rows differ in one database column at a time. P_GERMAN has an empty Text_9 and takes Text_7,
// and P_NONAME has neither text and loses its name attribute. A unit needs a gain, a number as
// value and a usable unit text, so P_NOGAIN (NULL gain), QNAN, P_REF ("!:UNIT") and P_EMPTYUNIT
// get none. Only FLOAT values are rewritten, "20.50" to "20.5", while P_INT keeps "4.50" as it
// stands.
TEST_F(Formatting, KnownParametersBecomeOneElementWithValueIdUnitAndString) {
  // For the enum rows, compare the text indices: 40 and 42 are also the unit of a parameter
  // (P_UNIT40, P_UNIT42), whereas 30, 31, 43 and 44 are not. So value 9 of A_AND_B gets no string
  // although its text 44 is "Nine", and value 8 passes over the empty text 42 to "Eight" from 43.
  struct Case {
    const char* id;
    const char* shown;
    Attributes attributes;
  } cases[] = {
      {"P_GERMAN", "abc", {{"name", "Nur deutsch"}, {"value", "abc"}, {"id", "P_GERMAN"}}},
      {"P_FLOAT", "4", {{"name", "Float value"}, {"value", "4.0"}, {"id", "P_FLOAT"}, {"unit", "mA"}}},
      {"P_FLOAT", "20.50", {{"name", "Float value"}, {"value", "20.5"}, {"id", "P_FLOAT"}, {"unit", "mA"}}},
      {"P_FLOAT", "0.00001", {{"name", "Float value"}, {"value", "1e-05"}, {"id", "P_FLOAT"}, {"unit", "mA"}}},
      {"P_FLOAT", "QNAN", {{"name", "Float value"}, {"value", "QNAN"}, {"id", "P_FLOAT"}}},
      {"P_FLOAT", "3,5", {{"name", "Float value"}, {"value", "3,5"}, {"id", "P_FLOAT"}}},
      {"P_INT", "4", {{"name", "Int value"}, {"value", "4"}, {"id", "P_INT"}, {"unit", "mA"}}},
      {"P_INT", "4.50", {{"name", "Int value"}, {"value", "4.50"}, {"id", "P_INT"}, {"unit", "mA"}}},
      {"P_NOGAIN", "4", {{"name", "No gain"}, {"value", "4"}, {"id", "P_NOGAIN"}}},
      {"P_REF", "4", {{"name", "Referenced unit"}, {"value", "4.0"}, {"id", "P_REF"}}},
      {"P_EMPTYUNIT", "1e3", {{"name", "Float value"}, {"value", "1000.0"}, {"id", "P_EMPTYUNIT"}}},
      {"P_TEXT", "4", {{"name", "Text value"}, {"value", "4"}, {"id", "P_TEXT"}}},
      {"P_NONAME", "x", {{"value", "x"}, {"id", "P_NONAME"}}},
      // Map B when map A is empty; a value B does not have gets no text.
      {"P_ENUM_B", "2", {{"name", "Enum B"}, {"value", "2"}, {"id", "P_ENUM_B"}, {"unit", "enum"}, {"string", "Two"}}},
      {"P_ENUM_B", "3", {{"name", "Enum B"}, {"value", "3"}, {"id", "P_ENUM_B"}, {"unit", "enum"}, {"string", "Drei"}}},
      {"P_ENUM_B", "5", {{"name", "Enum B"}, {"value", "5"}, {"id", "P_ENUM_B"}, {"unit", "enum"}}},
      // Map A when it has rows: its entry, or no text for a value it lacks (even though B has
      // it); an entry without a name falls through to B.
      {"P_ENUM_A", "7", {{"name", "Enum A"}, {"value", "7"}, {"id", "P_ENUM_A"}, {"unit", "enum"}, {"string", "Seven"}}},
      {"P_ENUM_A", "9", {{"name", "Enum A"}, {"value", "9"}, {"id", "P_ENUM_A"}, {"unit", "enum"}}},
      {"P_ENUM_A", "8", {{"name", "Enum A"}, {"value", "8"}, {"id", "P_ENUM_A"}, {"unit", "enum"}, {"string", "Eight"}}},
  };
  for (const auto& c : cases) {
    XmlDocument doc = format(in_group(variable(c.id, c.shown)));
    // The input carries the identifier only as name, so an element with this id exists only if the
    // parameter was found in the database and converted.
    XmlElement v = pwtest::find_by(doc, "id", c.id);
    // find_by returns an empty element when nothing matches. Stopping here keeps the checks below
    // from working on it.
    ASSERT_TRUE(v) << c.id;
    // Attributes is a list of pairs, so this compares the order of the attributes as well as their
    // names and values.
    EXPECT_EQ(v.attributes(), c.attributes) << c.id << " " << c.shown;
    // The displayed value has moved into the value attribute, and the Value and Display elements
    // must be gone with it.
    EXPECT_TRUE(v.children().empty());
    EXPECT_EQ(v.text(), "");
  }
}

TEST_F(Formatting, ProjectAttributesKeepTheirPlaceAndNamespacedOnesMoveBehind) {
  // In the input fdt:dataType stands before access. It is added again without its prefix behind
  // the plain attributes, and only then do value, id and unit follow, which gives name, access,
  // dataType, value, id, unit.
  XmlDocument doc = format(in_group(variable("P_FLOAT", "1.25", R"( fdt:dataType="float" access="rw")")));
  EXPECT_EQ(pwtest::find_by(doc, "id", "P_FLOAT").attributes(),
            (Attributes{{"name", "Float value"}, {"access", "rw"}, {"dataType", "float"}, {"value", "1.25"},
                        {"id", "P_FLOAT"}, {"unit", "mA"}}));
}

TEST_F(Formatting, ChannelsAndGroupsGetTheirDatabaseNamesAndUnknownGroupsKeepTheirIdentifier) {
  // The three groups cover the three outcomes: GRP_A has a name text, GRP_PLAIN has a row whose
  // name is NULL, and GRP_UNKNOWN has no row at all.
  XmlDocument doc = format(R"(<DtmChannel name="CH_A"><DtmGroup name="GRP_A">)" + variable("P_INT", "1") +
                           variable("P_FLOAT", "2") + "</DtmGroup><DtmGroup name=\"GRP_PLAIN\">" +
                           variable("P_INT", "3") + "</DtmGroup><DtmGroup name=\"GRP_UNKNOWN\">" +
                           variable("P_INT", "4") + "</DtmGroup></DtmChannel>");
  // Comparing the whole text also catches changes outside the variables. GRP_PLAIN keeps its
  // identifier as name and gets no id, yet its group type still resolves P_INT. Without a group
  // row there is no group type, so the variable in GRP_UNKNOWN keeps its Value and Display
  // children and loses only the prefix of string. The declaration of the fdt namespace disappears
  // too.
  EXPECT_EQ(pwtest::dump(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<FDT xmlns=\"x-schema:excmPersistentParameterSchema.xml\">\n"
            "<Device name=\"TEST_DEV\" readAccess=\"1\"><Channel name=\"Channel A\" id=\"CH_A\">"
            "<Group name=\"Group A\" id=\"GRP_A\">"
            "<Variable name=\"Int value\" value=\"1\" id=\"P_INT\" unit=\"mA\"/>"
            "<Variable name=\"Float value\" value=\"2.0\" id=\"P_FLOAT\" unit=\"mA\"/></Group>"
            "<Group name=\"GRP_PLAIN\"><Variable name=\"Int value\" value=\"3\" id=\"P_INT\" unit=\"mA\"/></Group>"
            "<Group name=\"GRP_UNKNOWN\"><Variable name=\"P_INT\"><Value><Display string=\"4\"/></Value></Variable>"
            "</Group></Channel></Device>\n</FDT>\n");
}

// The lookup is a chain: device type to ModuleTypes index, index and channel id to channel type,
// channel type and group id to group type, group type and parameter id to the parameter. A miss at
// one link leaves everything below it unresolved.
TEST_F(Formatting, TheDeviceTypeSelectsTheDatabaseRows) {
  XmlDocument doc = format(in_group(variable("P_INT", "1"), "GRP_A", "CH_OTHER"), "OTHER_DEV");
  // Channel CH_OTHER belongs to OTHER_DEV; the group and its parameters to its channel type.
  EXPECT_EQ(pwtest::find_by(doc, "id", "P_INT").attribute("name"), "Int value");
  // The same body for the default TEST_DEV, which has index 1. CH_OTHER is stored for index 2, so
  // the chain already ends at the channel.
  XmlDocument unknown = format(in_group(variable("P_INT", "1"), "GRP_A", "CH_OTHER"));
  EXPECT_FALSE(pwtest::find_by(unknown, "id", "P_INT"));
  // An unresolved channel stays in the document under its raw identifier instead of being dropped.
  EXPECT_TRUE(pwtest::find_by(unknown, "name", "CH_OTHER"));
}

TEST_F(Formatting, ConsecutiveModifiedInDeviceElementsGoAndTheNextIsStillConverted) {
  // Two removable elements in a row, then a normal one: a loop that loses its place after removing
  // an element would skip its neighbour, leaving the second ModifiedInDevice or an unconverted
  // P_INT.
  XmlDocument doc = format(in_group(variable("ModifiedInDevice", "1") + "\n" + variable("ModifiedInDevice", "0") +
                                    "\n" + variable("P_INT", "5")));
  auto group = pwtest::find_by(doc, "id", "GRP_A");
  auto children = group.children();
  // The size is asserted first because children[0] must not be read from an empty list.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].attributes(), (Attributes{{"name", "Int value"}, {"value", "5"}, {"id", "P_INT"}, {"unit", "mA"}}));
}

TEST_F(Formatting, ConsistentStateGetsItsValueWithoutRenaming) {
  // ConsistentState has no row in Parameters. It still gets its displayed text as value, but no
  // id, and its name stays.
  XmlDocument doc = format(in_group(variable("ConsistentState", "1")));
  XmlElement v = pwtest::find_by(doc, "name", "ConsistentState");
  EXPECT_EQ(v.attributes(), (Attributes{{"name", "ConsistentState"}, {"value", "1"}}));
  EXPECT_TRUE(v.children().empty());
}

TEST_F(Formatting, NamesLoseNamespacesAndEveryDtmAndLineFeedPairsBecomeOne) {
  // GRP_X has no database row, so the variable Q without a Display is left alone here, whereas a
  // known parameter in that state ends the conversion.
  XmlDocument doc = format(
      "<DtmChannel name=\"CH_A\"><DtmSubDtmGroup name=\"GRP_X\">\n\n\n<Variable name=\"Q\">a\n\nb<Value/></Variable>\n\n"
      "</DtmSubDtmGroup></DtmChannel>");
  std::string text = pwtest::dump(doc);
  // Line feeds are replaced pair by pair in one pass, not reduced to a single one: three become
  // two, because the third has no partner, and two become one, also inside the text "a, b". Both
  // "Dtm" parts of DtmSubDtmGroup are removed.
  EXPECT_NE(text.find("<SubGroup name=\"GRP_X\">\n\n<Variable name=\"Q\">a\nb<Value/></Variable>\n</SubGroup>"),
            std::string::npos)
      << text;
}

TEST_F(Formatting, StructuralFaultsEndTheConversion) {
  // A known parameter without a displayed value.
  EXPECT_THROW(format(in_group("<Variable name=\"P_INT\"><Value/></Variable>")), ValueError);
  // A parameter without a channel above its group.
  XmlDocument doc = XmlDocument::parse_string("<FDT><Variable name=\"P_INT\"/></FDT>");
  // Parsed directly rather than through format(), since the point is a variable with neither group
  // nor channel around it.
  EXPECT_THROW(BaseFormatter(*tables).format_xml(doc, "TEST_DEV"), ValueError);
}

TEST_F(Formatting, TheDatabaseIsQueriedSixTimesAndEveryLookupIsAnsweredFromMemory) {
  // All queries run in the constructor, before any document is seen. The schema above has six
  // tables as well.
  EXPECT_EQ(tables->query_count(), 6u);
  std::string body;
  // Each round adds a float and an enum parameter. With 50 rounds in three groups, 300 variables
  // are looked up, including the misses in GRP_UNKNOWN.
  for (int i = 0; i < 50; ++i) body += variable("P_FLOAT", std::to_string(i)) + variable("P_ENUM_A", "8");
  format(in_group(body) + in_group(body, "GRP_PLAIN") + in_group(body, "GRP_UNKNOWN"));
  // A count still at 6 shows that neither a hit nor a miss goes back to the database.
  EXPECT_EQ(tables->query_count(), 6u);
}

TEST_F(Formatting, WritesTheResultAsUtf8WithADeclarationIntoTheOutputFolder) {
  XmlDocument doc = XmlDocument::parse_string(
      "<FDT xmlns=\"x-schema:excmPersistentParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
      "<DtmDevice><DtmChannel name=\"CH_A\">"
      "<DtmGroup name=\"GRP_A\">" +
      variable("P_GERMAN", "\xC3\xA4") + "</DtmGroup></DtmChannel></DtmDevice></FDT>");
  // With a folder as second argument the result is also written to a file. Its name comes from the
  // device type argument, as DtmDevice has no name attribute here.
  BaseFormatter(*tables, dir.path()).format_xml(doc, "TEST_DEV");
  // The two bytes of the umlaut must appear in the file as they are, not as a character reference.
  EXPECT_EQ(pwtest::read_text(dir / "TEST_DEV.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FDT xmlns=\"x-schema:excmPersistentParameterSchema.xml\">"
            "<Device><Channel name=\"Channel A\" id=\"CH_A\"><Group name=\"Group A\" id=\"GRP_A\">"
            "<Variable name=\"Nur deutsch\" value=\"\xC3\xA4\" id=\"P_GERMAN\"/></Group></Channel></Device></FDT>\n");
  XmlDocument again = XmlDocument::parse_string("<FDT/>");
  // The output folder has to exist already; it is not created on demand.
  EXPECT_THROW(BaseFormatter(*tables, dir / "missing").format_xml(again, "TEST_DEV"), FileNotFoundError);
}

// ---- The database --------------------------------------------------------------------------------

TEST(EnumDatabase, AMissingDatabaseFailsAndIsNotCreated) {
  TempDir dir;
  EXPECT_THROW(EnumDbHelper(dir / "database.sqlite"), FileNotFoundError);
  // SQLite creates an empty file when a database is opened with the create flag, so a failed open
  // must leave nothing behind that a later search could find.
  EXPECT_FALSE(fs::exists(dir / "database.sqlite"));
}

TEST(EnumDatabase, AMissingTableOrColumnFails) {
  TempDir dir;
  // The first database has only one of the tables. The second has all six, but its Parameters
  // table lacks the realGain column.
  for (const auto& [name, sql] : std::vector<std::pair<std::string, std::string>>{
           {"no_enums.sqlite", "CREATE TABLE Texts (TEXT_IDX INTEGER, Text_7 TEXT, Text_9 TEXT);"},
           {"no_gain.sqlite", "CREATE TABLE Texts (TEXT_IDX, Text_7, Text_9); CREATE TABLE ModuleTypes (idx, ModuleType);"
                              "CREATE TABLE Channels (ChannelType, ChannelId, name, ModuleType);"
                              "CREATE TABLE \"Groups\" (ChannelType, GroupId, GroupType, name);"
                              "CREATE TABLE Parameters (GroupType, ParameterId, type, name, subtype, defaultvalue, unit);"
                              "CREATE TABLE Enums (enumSubType, value, valuetext);"}}) {
    pwtest::make_database(dir / name, sql);
    try {
      EnumDbHelper helper(dir / name);
      // Reached only if the constructor accepted the incomplete schema, since a failure jumps to
      // the handler.
      ADD_FAILURE() << name << " was accepted";
    } catch (const IoError& e) {
      // The message has to name the file so that a user can tell which database was rejected.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(EnumDatabase, IsFoundInTheWorkingDirectoryFirstThenInTheDataFolder) {
  auto delivered = root_directory() / kEnumDatabaseName;
  // Asserted before the working directory changes, so that an early return here leaves the process
  // where it was.
  ASSERT_TRUE(fs::exists(delivered)) << "the build puts the database into the data folder";
  auto previous = fs::current_path();
  TempDir dir;
  fs::current_path(dir.path());
  // The new folder is still empty, so the search has to fall through to the data folder.
  EXPECT_EQ(find_enum_database(), delivered);
  // A database with an unrelated table is enough, because the search goes by the file name and
  // does not look at the tables.
  pwtest::make_database(dir / kEnumDatabaseName, "CREATE TABLE t (x)");
  // Both sides are made canonical because the same file may be reached by a relative path or
  // through a symbolic link in the temporary folder.
  EXPECT_EQ(fs::canonical(find_enum_database()), fs::canonical(dir / kEnumDatabaseName));
  // The working directory belongs to the whole process, and the folder is removed when dir goes
  // out of scope, so the process has to leave it first.
  fs::current_path(previous);
}

// ---- Numbers ------------------------------------------------------------------------------------

TEST(ConverterNumbers, DisplayedValuesReadAsNumbersOnlyInDecimalForm) {
  // No value means the text is not a number. Surrounding blanks and single underscores between
  // digits are accepted, so "1_000.5" is 1000.5 but "1__0" is refused. The forms "0x10" and
  // "nan(1)", which strtod would take, are refused too. Overflow is not an error: "1e400" reads as
  // infinity.
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"4", 4.0},        {"-20.50", -20.5}, {" +1e3 ", 1000.0}, {".5", 0.5},      {"5.", 5.0},
      {"1_000.5", 1000.5}, {"1e-05", 1e-05}, {"Infinity", INFINITY}, {"-inf", -INFINITY},
      {"QNAN", std::nullopt}, {"3,5", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
      {"_1", std::nullopt}, {"1__0", std::nullopt}, {"", std::nullopt},  {".", std::nullopt},
      {"e5", std::nullopt},   {"1e400", INFINITY}, {"nan(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
  // Checked apart from the table because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(*read_number("NaN")));
}

TEST(ConverterNumbers, FloatTextIsTheShortestRoundTripFormWithADecimalAndExponentOutsideItsRange) {
  // The pairs around the limits fix where the notation changes: 0.0001 is written out but 1e-05 is
  // not, and 9999999999999998.0 is written out but 1e16 becomes "1e+16". Exponents have a sign and
  // at least two digits. The float 0.1f widened to double is a different number from 0.1, hence
  // its long text.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {4.0, "4.0"},       {20.5, "20.5"},        {1e-05, "1e-05"},      {0.0001, "0.0001"},
      {0.00012, "0.00012"}, {1.5e-07, "1.5e-07"}, {1e16, "1e+16"},      {9999999999999998.0, "9999999999999998.0"},
      {1.2345e17, "1.2345e+17"}, {0.1, "0.1"},   {-3.0, "-3.0"},        {0.0, "0.0"},
      {1e100, "1e+100"},   {5e-324, "5e-324"},   {35.099998474121094, "35.099998474121094"},
      {static_cast<double>(0.1f), "0.10000000149011612"}, {123456789.0, "123456789.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text);
}

}  // namespace
}  // namespace velmora::pactware
