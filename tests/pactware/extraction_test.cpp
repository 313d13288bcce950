// Peeling a device's parameter document out of .pw4 and .pw5 projects.
#include <libxml/tree.h>
#include <sys/stat.h>

#include "common/errors.hpp"
#include "pactware_converter/extraction.hpp"
#include "pw_test_support.hpp"
#include "test_files.hpp"
#include "tools/pwgen/pw_project.hpp"

namespace velmora::pactware {
namespace {

namespace fs = std::filesystem;
using pwtest::TempDir;
using pwtest::base64_of;
using pwtest::failure_text;
using pwgen::PwDevice;
using pwgen::PwProject;
using pwgen::sample_device;

// Copies by length, so zero bytes in a decoded stream survive; the UTF-16 tests rely on that.
std::string bytes_text(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

// The displayed value (Display/@fdt:string) of a parameter in an extracted document.
std::string displayed(const XmlDocument& doc, const std::string& id) {
  XmlElement v = pwtest::find_by(doc, "name", id);
  if (!v) return "<missing>";
  XmlElement display = v.child("Value").child("Display");
  // xmlGetNsProp returns a copy that belongs to the caller, so it is turned into a std::string and
  // then released with xmlFree.
  xmlChar* s = xmlGetNsProp(display.raw(), BAD_CAST "string", BAD_CAST kFdtTypesNs);
  std::string out = s ? reinterpret_cast<const char*>(s) : "<none>";
  xmlFree(s);
  return out;
}

PwDevice aa_with_minimum(const std::string& minimum, const std::string& caption = "") {
  PwDevice d = sample_device("SIGO_AA");
  pwgen::set_value(d, "CH_IN", "PARA_IN", "BA", minimum);
  d.caption = caption;
  return d;
}

// ---- Base64 and UTF-16 -------------------------------------------------------------------------

TEST(PactwareBase64, DecodesSkippingForeignCharactersAndStopsAtCompletePadding) {
  // Foreign characters are skipped even between the two padding signs, so "Q*Q=*=" reads as "QQ=="
  // and gives "A". Once a group is completely padded, the rest is ignored: "QQ==QUJD" gives "A"
  // and not "AABC". A padding sign before any data, as in "=QUI=", is passed over.
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"QUJD", "ABC"},       {"QU\nJD\r\n", "ABC"}, {"QUI=", "AB"},     {"QQ==", "A"},
      {"Q*Q=*=", "A"},       {"QQ==QUJD", "A"},     {"=QUI=", "AB"},    {"", ""},
      {"QU JD QUJD", "ABCABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_text(decode_base64(c.text)), c.decoded) << c.text;
}

TEST(PactwareBase64, RefusesTextsWhoseGroupsDoNotFit) {
  // "QUJ" and "QQ=" lack padding. "Q" and "QUJDQ" leave one character over, which carries six bits
  // and so cannot make up a byte, whatever padding might follow.
  for (const char* text : {"QUJ", "QQ=", "Q", "QUJDQ"}) EXPECT_THROW(decode_base64(text), ValueError) << text;
  EXPECT_EQ(failure_text([] { decode_base64("QUJDQ"); }),
            "Invalid Base64 text: 5 data characters cannot be one more than a multiple of 4");
}

TEST(PactwareUtf16, FollowsTheByteOrderMark) {
  // The byte strings are built with an explicit length because they contain zero bytes. In the
  // surrogate case 0xD83D and 0xDE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which
  // takes four bytes in UTF-8. In the last case the zero code unit has to come out as a zero byte
  // and must not end the text.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("A\0B\0", 4), "AB"},                              // little-endian without a mark
      {std::string("\xFF\xFE" "A\0B\0", 6), "AB"},                    // little-endian mark
      {std::string("\xFE\xFF\0A\0B", 6), "AB"},                      // big-endian mark
      {std::string("\xE4\x00\x3D\xD8\x00\xDE", 6), "\xC3\xA4\xF0\x9F\x98\x80"},  // ä and a surrogate pair
      {std::string("\x93\xB2\x00\x00", 4), std::string("\xEB\x8A\x93\0", 4)},  // header bytes
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(decode_utf16(bytes), c.text);
  }
}

// A damaged stream would convert into wrong parameters: it fails, naming the fault.
TEST(PactwareUtf16, RefusesStreamsThatAreNotUtf16Throughout) {
  // Offsets in the messages count bytes from the start of the stream, with the byte order mark
  // included: in the last case the surrogate right behind the mark is at byte 2. The odd length of
  // 5 includes the mark as well.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("A\0B", 3), "odd number of bytes (3), the last one is half a code unit"},
      {std::string("\xFF\xFE" "A\0B", 5), "odd number of bytes (5), the last one is half a code unit"},
      {std::string("A\0\x00\xD8" "A\0", 6), "high surrogate 0xD800 at byte 2 is not followed by a low surrogate"},
      {std::string("A\0\x00\xDC", 4), "low surrogate 0xDC00 at byte 2 follows no high surrogate"},
      {std::string("A\0\x3D\xD8", 4), "high surrogate 0xD83D at byte 2 ends the stream without its low surrogate"},
      {std::string("\xFE\xFF\xDC\x00", 4), "low surrogate 0xDC00 at byte 2 follows no high surrogate"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(failure_text([&] { decode_utf16(bytes); }), c.text);
  }
}

// ---- .pw5 ---------------------------------------------------------------------------------------

class Pw5Extraction : public ::testing::Test {
 protected:
  // Google Test builds a new fixture object for each test, so the tests do not share a TempDir
  // object, although they reuse the name p.pw5.
  TempDir dir;
};

TEST_F(Pw5Extraction, FindsTheDeviceRowWithoutRegardToCaseAndWithAnyCharacterForUnderscores) {
  // The underscore of SIGO_AA stands for any one character, here a blank, a hyphen or itself, and
  // letter case is ignored. The SIGO_TA device comes first in the project, so a search that simply
  // took the first device would show a value other than 7.5.
  for (const char* type_text : {"sigo aa", "SIGO-AA", "Sigo_Aa"}) {
    PwProject project;
    project.devices.push_back(sample_device("SIGO_TA"));
    project.devices.push_back(aa_with_minimum("7.5"));
    project.devices.back().type_text = type_text;
    pwgen::write_pw5(project, dir / "p.pw5");
    XmlDocument doc = extract_file(dir / "p.pw5", "SIGO_AA");
    EXPECT_EQ(displayed(doc, "BA"), "7.5") << type_text;
  }
}

TEST_F(Pw5Extraction, TheFirstMatchingDeviceInTableOrderWins) {
  PwProject project;
  // Two devices of the same type differ only in BA. For .pw5 the first one is taken; the .pw4
  // search further down takes the later one, so the two searches cannot be exchanged for one
  // another.
  project.devices = {aa_with_minimum("1"), aa_with_minimum("2")};
  pwgen::write_pw5(project, dir / "p.pw5");
  EXPECT_EQ(displayed(extract_file(dir / "p.pw5", "SIGO_AA"), "BA"), "1");
}

TEST_F(Pw5Extraction, ReturnsTheParameterDocumentInItsOwnNamespaces) {
  PwProject project;
  project.devices = {aa_with_minimum("4")};
  pwgen::write_pw5(project, dir / "p.PW5");  // extension in capitals
  XmlDocument doc = extract_file(dir / "p.PW5", "SIGO_AA");
  // The raw libxml2 node is needed to look at the namespace itself, since name() gives "FDT"
  // without it. The device's inner document must end up in the persistent parameter namespace,
  // with readAccess in the data type namespace, or later lookups by namespace would find nothing.
  xmlNodePtr root = doc.root().raw();
  EXPECT_EQ(doc.root().name(), "FDT");
  ASSERT_NE(root->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), kPersistentNs);
  auto children = doc.root().children();
  // DtmDevice is the one child left; the other content of the stream is not carried over.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].name(), "DtmDevice");
  xmlChar* read_access = xmlGetNsProp(children[0].raw(), BAD_CAST "readAccess", BAD_CAST kFdtTypesNs);
  ASSERT_NE(read_access, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(read_access), "1");
  xmlFree(read_access);
}

TEST_F(Pw5Extraction, AMissingProjectFailsAndNothingIsCreated) {
  auto missing = dir / "missing.pw5";
  EXPECT_THROW(get_binary_from_pw5(missing, "SIGO_AA"), FileNotFoundError);
  // Opening a SQLite database with permission to create it would leave an empty file behind, so
  // the failure has to come without that side effect.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Pw5Extraction, AFileThatIsNoDatabaseFailsWithTheReason) {
  // The temporary stream is destroyed at the end of the statement, which closes the file and
  // writes it out before extract_file opens it.
  std::ofstream(dir / "p.pw5") << "no database at all, just text that is long enough to be looked at";
  std::string text = failure_text([&] { extract_file(dir / "p.pw5", "SIGO_AA"); });
  EXPECT_NE(text.find("Could not read the .pw5 project"), std::string::npos) << text;
}

TEST_F(Pw5Extraction, AProjectOfAnotherDeviceGivesTheNoDataText) {
  PwProject project;
  project.devices = {sample_device("SIGO_TA")};
  pwgen::write_pw5(project, dir / "p.pw5");
  // failure_text yields just the message, so the exception type is checked in a call of its own. A
  // readable project without the device is a TypeError, unlike a missing project.
  EXPECT_THROW(extract_file(dir / "p.pw5", "SIGO_AA"), TypeError);
  EXPECT_EQ(failure_text([&] { extract_file(dir / "p.pw5", "SIGO_AA"); }),
            "No data found in .pw-file for the device SIGO_AA. Please select a pw5-file containing data for your "
            "device.");
}

TEST_F(Pw5Extraction, SqlMetacharactersInTheDeviceTypeFindNothing) {
  PwProject project;
  project.devices = {aa_with_minimum("4")};
  pwgen::write_pw5(project, dir / "p.pw5");
  // Spliced into a quoted SQL string, this would close the quote and add a condition that is true
  // for every row. As a bound value it is compared as a whole, matches no device, and comes back
  // unchanged in the message.
  const std::string injected = "SIGO_AA' OR '1'='1";
  EXPECT_EQ(failure_text([&] { get_binary_from_pw5(dir / "p.pw5", injected); }),
            "No data found in .pw-file for the device " + injected +
                ". Please select a pw5-file containing data for your device.");
}

TEST_F(Pw5Extraction, ANodeIdentifierFromTheFileIsNeverPartOfTheQueryText) {
  // The device's node identifier carries SQL; spliced into the query it would select the
  // data stream of the other device.
  auto file = dir / "p.pw5";
  {
    // The table is built by hand because the project writer would not produce such an identifier.
    // The block ends the connection before the project is read.
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE DATANODE (PARENTNODEID TEXT, DATA TEXT)");
    SQLite::Statement add(db, "INSERT INTO DATANODE VALUES (?, ?)");
    // A prepared statement has to be reset after it has run before new values can be bound to it.
    auto row = [&](const std::string& parent, const std::string& data) {
      add.bind(1, parent);
      add.bind(2, data);
      add.exec();
      add.reset();
    };
    // The lookup takes two steps. The row whose DATA names the device type gives the node
    // identifier; the stream is then sought under DTMINSTANCEDATA_DTM_ followed by that
    // identifier. No row here has the combined name, so the right outcome is a failure that quotes
    // it.
    row("N1' OR '1'='1", "SIGO_AA");
    row("DTMINSTANCEDATA_DTM_N2", pwgen::data_stream(sample_device("SIGO_TA")));
  }
  std::string text = failure_text([&] { get_binary_from_pw5(file, "SIGO_AA"); });
  EXPECT_EQ(text,
            "No device data stream found in .pw-file for the device SIGO_AA: no node DTMINSTANCEDATA_DTM_N1' OR "
            "'1'='1 holds data beginning with k7IA.");
}

TEST_F(Pw5Extraction, OnlyDataBeginningWithK7iaIsTheDataStream) {
  auto file = dir / "p.pw5";
  std::string stream = pwgen::data_stream(aa_with_minimum("9"));
  // The third row below replaces the first four characters of the stream, so the test holds only
  // if the generated stream really starts with them.
  ASSERT_EQ(stream.substr(0, 4), "k7IA");
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE DATANODE (PARENTNODEID TEXT, DATA TEXT)");
    SQLite::Statement add(db, "INSERT INTO DATANODE VALUES (?, ?)");
    // Two rows belong to NODE7's instance data. The one with "1.0" has the right parent but is no
    // stream, so choosing by parent alone could return it. The other differs in letter case in
    // both its identifier and its start, and it is the one expected back, with its own spelling
    // kept.
    for (auto [parent, data] : std::vector<std::pair<std::string, std::string>>{
             {"NODE7", "SIGO AA"}, {"DTMINSTANCEDATA_DTM_NODE7", "1.0"}, {"dtminstancedata_dtm_node7", "K7ia" + stream.substr(4)}}) {
      add.bind(1, parent);
      add.bind(2, data);
      add.exec();
      add.reset();
    }
  }
  // Letter case is ignored for the identifier and for the k7IA start alike.
  EXPECT_EQ(get_binary_from_pw5(file, "SIGO_AA").substr(0, 4), "K7ia");
}

// A project is a database from outside: a view named DATANODE could run without end.
TEST_F(Pw5Extraction, ADatanodeViewIsRefusedBeforeItIsQueried) {
  auto file = dir / "p.pw5";
  // The recursion in this view has no end condition. The expected text names the view, which shows
  // that the refusal came from the kind of object and not from the time limit running out.
  pwtest::make_database(file,
                        "CREATE VIEW DATANODE (PARENTNODEID, DATA) AS WITH RECURSIVE n(i) AS "
                        "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 'x', 'y' FROM n;");
  EXPECT_EQ(failure_text([&] { get_binary_from_pw5(file, "SIGO_AA"); }),
            "DATANODE in the .pw5 project is a view, not a table.");
}

TEST_F(Pw5Extraction, QueriesStopOnceTheTimeLimitIsSpent) {
  auto file = dir / "p.pw5";
  // The recursion fills in 20,000 rows, none of which names the device, so a search has to go
  // through the whole table. That gives the limit of 0 ms work to interrupt, while the same file
  // is read to its end under the default limit.
  pwtest::make_database(file,
                        "CREATE TABLE DATANODE (PARENTNODEID TEXT, DATA TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                        "INSERT INTO DATANODE SELECT 'N' || i, 'other device' FROM n;");
  EXPECT_EQ(failure_text([&] { get_binary_from_pw5(file, "SIGO_AA", std::chrono::milliseconds(0)); }),
            "Could not read the .pw5 project '" + file.string() + "': reading it took longer than 0 ms");
  EXPECT_THROW(get_binary_from_pw5(file, "SIGO_AA"), TypeError);  // within the usual limit: no such device
}

// ---- .pw4 ---------------------------------------------------------------------------------------

class Pw4Extraction : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Pw4Extraction, TheLaterOfTwoMatchingNodesWins) {
  PwProject project;
  // The type's underscore is turned into a blank and may stand anywhere in the caption: "SIGO AA
  // left" and "right SIGO AA" both match. The later match replaces the earlier, so BA is 2.
  project.devices = {aa_with_minimum("1", "SIGO AA left"), sample_device("SIGO_TA"),
                     aa_with_minimum("2", "right SIGO AA")};
  pwgen::write_pw4(project, dir / "p.pw4");
  EXPECT_EQ(displayed(extract_file(dir / "p.pw4", "SIGO_AA"), "BA"), "2");
  pwgen::write_pw4(project, dir / "p.PW4");
  EXPECT_EQ(displayed(extract_file(dir / "p.PW4", "SIGO_AA"), "BA"), "2");
}

TEST_F(Pw4Extraction, ACaptionWithTheUnderscoreIsNotFound) {
  PwProject project;
  // The search is for "SIGO AA" with a blank, so a caption spelled like the type itself does not
  // match.
  project.devices = {aa_with_minimum("1", "SIGO_AA #1")};
  pwgen::write_pw4(project, dir / "p.pw4");
  // The wording differs from the .pw5 text, which says "for the device"; the two messages cannot
  // be merged without changing one of them.
  EXPECT_EQ(failure_text([&] { extract_file(dir / "p.pw4", "SIGO_AA"); }),
            "No data found in .pw-file for device SIGO_AA. Please select a pw4-file containing data for your device.");
}

TEST_F(Pw4Extraction, TheCaptionComparesWithLetterCase) {
  PwProject project;
  // Here the .pw4 search is stricter than the .pw5 one, which accepts "sigo aa" for the same
  // device type.
  project.devices = {aa_with_minimum("1", "sigo aa #1")};
  pwgen::write_pw4(project, dir / "p.pw4");
  EXPECT_THROW(extract_file(dir / "p.pw4", "SIGO_AA"), TypeError);
}

TEST_F(Pw4Extraction, NodeDataWithoutADataStreamItemFails) {
  // The Data attribute holds a second XML document, escaped once and preceded by a section sign.
  // The item named DtmDataStream has no Value, and the item with a Value has another name, so
  // neither may be taken for the stream.
  std::ofstream(dir / "p.pw4") << "<PWProject><ProjectNodes>"
                                  "<ProjectNode NodeCaption=\"SIGO AA #1\"><NodeData Data=\"\xC2\xA7"
                                  "&lt;PWData&gt;&lt;PWDataItem name=&quot;DtmDataStream&quot;/&gt;"
                                  "&lt;PWDataItem name=&quot;Other&quot;&gt;&lt;Value&gt;x&lt;/Value&gt;&lt;/PWDataItem&gt;"
                                  "&lt;/PWData&gt;\"/></ProjectNode>"
                                  "</ProjectNodes></PWProject>";
  // get_binary_from_pw4 reports a missing stream as an empty optional, and extract_file turns that
  // into the error text. The .pw5 counterpart throws by itself.
  EXPECT_FALSE(get_binary_from_pw4(dir / "p.pw4", "SIGO_AA").has_value());
  EXPECT_EQ(failure_text([&] { extract_file(dir / "p.pw4", "SIGO_AA"); }),
            "No device data stream (DtmDataStream) found in .pw-file for the device SIGO_AA.");
}

TEST_F(Pw4Extraction, AMatchingNodeWithoutNodeDataFails) {
  // The caption matches, so this must not be reported as a missing device: the message names the
  // node and what it lacks.
  std::ofstream(dir / "p.pw4") << "<PWProject><ProjectNodes><ProjectNode NodeCaption=\"SIGO AA #1\"><Other/>"
                                  "</ProjectNode></ProjectNodes></PWProject>";
  EXPECT_EQ(failure_text([&] { extract_file(dir / "p.pw4", "SIGO_AA"); }),
            "The project node \"SIGO AA #1\" of the device SIGO_AA has no NodeData element with a Data attribute.");
}

TEST_F(Pw4Extraction, MalformedProjectsAreXmlSyntaxErrors) {
  std::ofstream(dir / "p.pw4") << "<PWProject><ProjectNodes>";
  EXPECT_THROW(extract_file(dir / "p.pw4", "SIGO_AA"), XmlSyntaxError);
  // The project itself is well-formed this time; the fault is the unclosed PWData inside the
  // unescaped Data value. Both layers have to fail with the same exception type.
  std::ofstream(dir / "q.pw4") << "<PWProject><ProjectNodes><ProjectNode NodeCaption=\"SIGO AA\">"
                                  "<NodeData Data=\"X&lt;PWData&gt;\"/></ProjectNode></ProjectNodes></PWProject>";
  EXPECT_THROW(extract_file(dir / "q.pw4", "SIGO_AA"), XmlSyntaxError);
}

TEST_F(Pw4Extraction, ProjectsThatAreNoRegularFilesAreRefusedWithoutBlocking) {
  for (const char* name : {"p.pw4", "p.pw5"}) {
    auto path = dir / name;
    // Opening a FIFO for reading waits until some process opens it for writing. Nobody does so
    // here, so the kind of file has to be checked before it is opened, or the test would hang.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(failure_text([&] { extract_file(path, "SIGO_AA"); }), "'" + path.string() + "' is not a regular file");
  }
}

TEST(PactwareXml, DocumentsLargerThanTenMegabytesAreParsed) {
  // libxml2 refuses a document handed over whole once more than 10 MB lie behind the parser.
  std::string text = "<PWProject><ProjectNodes>";
  std::string node = R"(<ProjectNode NodeCaption="VEGAPULS"><NodeData Data=")" + std::string(100000, 'x') +
                     "&#10;\"/></ProjectNode>";
  while (text.size() < 12'000'000) text += node;
  text += "</ProjectNodes></PWProject>";
  XmlDocument doc = XmlDocument::parse_string(text);
  // One node is 100,074 bytes long, and the opening tags take 25. After 119 nodes the text is
  // 11,908,831 bytes, still below 12,000,000, so one more is added. Finding 120 children shows
  // that no part of the long text was lost in parsing.
  EXPECT_EQ(doc.root().child("ProjectNodes").children().size(), 120u);
}

// ---- Both formats and the data stream -------------------------------------------------------------

TEST(PactwareExtraction, OtherExtensionsAreRefused) {
  EXPECT_THROW(extract_file("project.xml", "SIGO_AA"), FileNotFoundError);
  // The message concerns the extension although this test creates no such file, so the extension
  // is judged before the file is looked for.
  EXPECT_EQ(failure_text([] { extract_file("project.pw", "SIGO_AA"); }), "File is neither a .pw5 nor .pw4 file.");
}

TEST(PactwareExtraction, BothFormatsGiveTheSameDocument) {
  TempDir dir;
  PwProject project;
  project.devices = {sample_device("VEGAPULS 61"), sample_device("SIGO_TLSA"), sample_device("ZEPA-AB-I")};
  pwgen::write_pw4(project, dir / "p.pw4");
  pwgen::write_pw5(project, dir / "p.pw5");
  // Both types stand behind another device in the project, and one has underscores while the other
  // has hyphens, so the caption search and the table search have to arrive at the same device by
  // their different rules.
  for (const char* type : {"SIGO_TLSA", "ZEPA-AB-I"}) {
    std::string a = extract_file(dir / "p.pw4", type).serialize();
    std::string b = extract_file(dir / "p.pw5", type).serialize();
    EXPECT_EQ(a, b) << type;
    // Two equally empty documents would also compare equal, so the device element is looked for as
    // well.
    EXPECT_NE(a.find("<DtmDevice"), std::string::npos);
  }
}

TEST(PactwareExtraction, AStreamWithoutTheIdentStringGivesTheCouldNotConvertText) {
  PwDevice d = sample_device("SIGO_AA");
  // Leaves the identifying string out of the stream. The stream is passed straight to
  // get_xml_from_binary, since no project file is needed to reach this check.
  d.with_dtm_ident = false;
  EXPECT_EQ(failure_text([&] { get_xml_from_binary(pwgen::data_stream(d), "SIGO_AA"); }),
            "Could not convert .pw file for device SIGO_AA due to missing device-data in file. Regenerate .pw-file "
            "and check if you stated correct device-identifier.");
}

// The FDT document of a data stream whose one string holds `device_text`.
std::string stream_document(const std::string& device_text) {
  // The text goes into an attribute, so callers escape its markup. The line break after the XML
  // declaration puts the FDT element on the second line of the document, and the expected messages
  // of later tests count on that.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<FDT xmlns=\"x-schema:excmPersistentParameterSchema.xml\" "
         "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><VariableList>"
         "<Variable name=\"x\"><Value><fdt:StringData string=\"" +
         device_text + "\"/></Value></Variable></VariableList></FDT>";
}

// Puts a zero byte before each character, which is correct UTF-16 for ASCII input but not for
// other text. The zero is appended as a char, because a string literal "\0" would add nothing.
std::string big_endian_with_mark(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(PactwareExtraction, ABigEndianStreamWithItsMarkIsRead) {
  std::string device = "&lt;FDT&gt;_DTM_IDENT&lt;DtmDevice fdt:readAccess=&quot;1&quot; name=&quot;A&quot;/&gt;&lt;/FDT&gt;";
  XmlDocument doc = get_xml_from_binary(base64_of(big_endian_with_mark(stream_document(device))), "SIGO_AA");
  // The _DTM_IDENT marker is gone, and DtmDevice sits under an FDT root that declares both
  // namespaces. The inner text used the fdt prefix without declaring it, so the declaration has to
  // be supplied during extraction.
  EXPECT_EQ(doc.serialize(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FDT xmlns=\"x-schema:excmPersistentParameterSchema.xml\" "
            "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n<DtmDevice fdt:readAccess=\"1\" name=\"A\"/></FDT>\n");
}

TEST(PactwareExtraction, MissingLayersFailWithTextsNamingThem) {
  // The cases go one layer deeper each time: no XML start, a start without the closing FDT tag,
  // and a complete document whose DtmDevice lacks the readAccess attribute. The last one carries
  // _DTM_IDENT, because without it the "could not convert" failure would be expected instead.
  struct Case {
    std::string stream;
    std::string text;
  } cases[] = {
      {"no document here", "The device data stream of SIGO_AA holds no XML document (no \"<?xml\")."},
      {"<?xml version=\"1.0\"?><FDT>", "The device data stream of SIGO_AA holds no complete FDT document (no \"</FDT>\")."},
      {stream_document("_DTM_IDENT &lt;DtmDevice&gt;&lt;/FDT&gt;"),
       "The device data of SIGO_AA holds no element <DtmDevice fdt:readAccess=\"1\"> with its parameters."},
  };
  for (const auto& c : cases) {
    std::string le;
    // Widens ASCII to little-endian UTF-16 without a mark by adding a zero byte after each
    // character.
    for (char ch : c.stream) {
      le += ch;
      le += '\0';
    }
    EXPECT_EQ(failure_text([&] { get_xml_from_binary(base64_of(le), "SIGO_AA"); }), c.text);
  }
  // Five data characters are invalid Base64, and that error comes through as a ValueError.
  EXPECT_THROW(get_xml_from_binary(std::string("QUJDQ"), "SIGO_AA"), ValueError);
}

TEST(PactwareExtraction, ADoctypeInAnyLayerIsRefused) {
  TempDir dir;
  PwProject project;
  project.devices = {aa_with_minimum("1")};
  pwgen::write_pw4(project, dir / "p.pw4");
  // Has to match the start of the generated project exactly, because the DOCTYPE is inserted right
  // behind it. That places it on the second line, as the expected message says; in the node data,
  // which has no declaration, it is on the first.
  std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  std::string text = pwtest::read_text(dir / "p.pw4");
  std::ofstream(dir / "doctype.pw4")
      << replace_once(text, declaration, declaration + "<!DOCTYPE PWProject [<!ENTITY e \"" + std::string(5000, 'a') +
                                             "\">]>\n");
  std::ofstream(dir / "node.pw4") << replace_once(text, "\xC2\xA7&lt;PWData&gt;", "\xC2\xA7&lt;!DOCTYPE PWData&gt;&lt;PWData&gt;");
  std::string refused = "document type declarations (DOCTYPE) are not accepted, line ";
  EXPECT_EQ(failure_text([&] { extract_file(dir / "doctype.pw4", "SIGO_AA"); }),
            (dir / "doctype.pw4").string() + ": " + refused + "2");
  EXPECT_EQ(failure_text([&] { extract_file(dir / "node.pw4", "SIGO_AA"); }),
            "The node data of the device SIGO_AA in the .pw4 project is not well-formed XML: " + refused + "1");

  std::string stream = replace_once(stream_document("x"), "<FDT ", "<!DOCTYPE FDT><FDT ");
  std::string le;
  // The braces matter: they build a string from the two characters listed. With parentheses the
  // same arguments would mean a count and a fill character.
  for (char ch : stream) le += std::string{ch, '\0'};
  EXPECT_EQ(failure_text([&] { get_xml_from_binary(base64_of(le), "SIGO_AA"); }),
            "The FDT document in the device data stream of SIGO_AA is not well-formed XML: " + refused + "2");
}

// 300 attributes on one element, quoted with `quote`.
std::string many_attributes(const std::string& quote = "\"") {
  // 300 attributes exceed the limit of 256. The names a0 to a299 are distinct, because a repeated
  // name would be a well-formedness error of its own. Each attribute starts with a blank, so the
  // text can follow an element name directly.
  std::string text;
  for (int i = 0; i < 300; ++i) text.append(" a").append(std::to_string(i)).append("=").append(quote).append("1").append(quote);
  return text;
}

TEST(PactwareExtraction, TooManyAttributesOnAnElementAreRefusedInEveryLayer) {
  TempDir dir;
  PwProject project;
  project.devices = {aa_with_minimum("1")};
  pwgen::write_pw4(project, dir / "p.pw4");
  std::string text = pwtest::read_text(dir / "p.pw4");
  std::ofstream(dir / "project.pw4") << replace_once(text, "<PWProject", "<PWProject" + many_attributes());
  // The node data lies inside an attribute, where a plain quotation mark would end the value and
  // break the outer project instead, so the quotes are passed in escaped.
  std::ofstream(dir / "node.pw4") << replace_once(text, "&lt;PWData", "&lt;PWData" + many_attributes("&quot;"));
  std::string too_many = "more than 256 attributes on the element ";
  EXPECT_EQ(failure_text([&] { extract_file(dir / "project.pw4", "SIGO_AA"); }),
            (dir / "project.pw4").string() + ": " + too_many + "<PWProject>, line 2");
  EXPECT_EQ(failure_text([&] { extract_file(dir / "node.pw4", "SIGO_AA"); }),
            "The node data of the device SIGO_AA in the .pw4 project is not well-formed XML: " + too_many +
                "<PWData>, line 1");

  // The blank after FDT is part of the text replaced, so it is put back after the new attributes
  // to keep them apart from xmlns.
  std::string stream = replace_once(stream_document("x"), "<FDT ", "<FDT" + many_attributes() + " ");
  std::string le;
  for (char ch : stream) le += std::string{ch, '\0'};
  EXPECT_EQ(failure_text([&] { get_xml_from_binary(base64_of(le), "SIGO_AA"); }),
            "The FDT document in the device data stream of SIGO_AA is not well-formed XML: " + too_many + "<FDT>, line 2");
}

// A damaged stream would convert into wrong parameters: it fails, naming the fault.
TEST(PactwareExtraction, ADataStreamThatIsNotUtf16ThroughoutFailsNamingTheFault) {
  TempDir dir;
  PwProject project;
  project.devices = {aa_with_minimum("1")};
  // Decodes a generated stream into its raw UTF-16 bytes, so that damage can be done at a chosen
  // position.
  std::string stream = bytes_text(decode_base64(pwgen::data_stream(project.devices[0])));
  std::string lone = stream;
  // Offset 40 is even, so the two bytes replace one whole code unit. In little-endian order 00 D8
  // reads as 0xD800, a high surrogate, and the message has to report the same offset.
  lone.replace(40, 2, std::string("\x00\xD8", 2));
  struct Case {
    std::string bytes;
    std::string fault;
  } cases[] = {
      {stream + "A", "odd number of bytes (" + std::to_string(stream.size() + 1) + "), the last one is half a code unit"},
      {lone, "high surrogate 0xD800 at byte 40 is not followed by a low surrogate"},
  };
  for (const auto& c : cases) {
    // The project is written again for each case, and its stream is then exchanged for the damaged
    // one. The failure thus passes through the whole path from the file, which adds the device
    // name in front of the decoder's text.
    pwgen::write_pw5(project, dir / "p.pw5");
    pwtest::replace_data_streams(dir / "p.pw5", c.bytes);
    EXPECT_EQ(failure_text([&] { extract_file(dir / "p.pw5", "SIGO_AA"); }),
              "The device data stream of SIGO_AA is not valid UTF-16: " + c.fault);
  }
}

}  // namespace
}  // namespace velmora::pactware
