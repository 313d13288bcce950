// What -p may name, and where the files of the command line go, at the level a user meets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "process.hpp"
#include "sim/simulator.hpp"
#include "sim_requests.hpp"
#include "test_files.hpp"
#include "tools/pwgen/pw_project.hpp"

using velmora::sim::Simulator;
namespace fs = std::filesystem;
namespace pwgen = velmora::pwgen;

namespace {

// A process's exit status keeps only the low eight bits, so error 303 reaches the caller as 303 -
// 256 = 47.
constexpr int kPathCorrupted = 303 % 256;

class CommandLineFiles : public TempDirTest {
 protected:
  // A time relay file as the tool writes it, read from a simulated relay.
  fs::path relay_file(const std::string& name) {
    // The simulator lives only for this read, so requests made here never show up in the log of a
    // simulator the test itself creates.
    Simulator sim(velmora::sim::config_for("ZR"));
    auto file = dir / name;
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return file;
  }
  // Opening a FIFO for reading blocks until a writer appears, and these tests have none, so a
  // program that simply opened it would hang instead of failing.
  fs::path fifo(const std::string& name) {
    auto path = dir / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
  }
};

}  // namespace

TEST_F(CommandLineFiles, APathThatIsNoRegularFileOrTooLargeIs303WithoutReadingIt) {
  auto big = dir / "big.xml";
  std::ofstream(big) << "<a/>";
  // One byte past 64 MiB, 67108865 in all; resizing leaves the start of the file as it is and
  // fills the rest with zeros.
  fs::resize_file(big, (std::uintmax_t{64} << 20) + 1);  // sparse: nothing is really written
  // Reading /dev/zero never reaches an end, so this case can finish only if the path is judged
  // before its content is read to the end.
  for (const fs::path& path : {fs::path("/dev/zero"), fifo("pipe.xml"), dir, big}) {
    SCOPED_TRACE(path);
    auto r = run_velmora({"-m", "c", "-i", "ZR", "-p", path.string()});
    EXPECT_EQ(r.status, kPathCorrupted);
    EXPECT_EQ(r.err, "ERROR 303: Path corrupted.\n");
  }
}

TEST_F(CommandLineFiles, AFileWithADoctypeIs306AndLibxmlSaysNothingOfItsOwn) {
  auto good = read_file(relay_file("relay.xml"));
  std::string entity(50000, 'a');
  std::string references;
  // Expanded, 20,000 references to a 50,000-byte entity would make 1,000,000,000 bytes, while the
  // file itself grows by only about 130 KB.
  for (int i = 0; i < 20000; ++i) references += "&e;";
  auto amplifying = write("amplifying.xml", replace_once(good, "<?xml version=\"1.0\" ?>\n",
                                                         "<?xml version=\"1.0\" ?>\n<!DOCTYPE TimeRelay [<!ENTITY e \"" +
                                                             entity + "\">]>\n"));
  {
    // The text has to be in memory first, because opening the output stream truncates the same
    // file.
    std::string text = read_file(amplifying);
    std::ofstream(amplifying) << replace_once(text, "<GlobalNote val=\"", "<GlobalNote val=\"" + references);
  }
  auto r = run_velmora({"-m", "c", "-i", "ZR", "-p", amplifying.string()});
  EXPECT_EQ(r.status, 306 % 256);
  // The whole error stream is compared, so a single line printed by libxml2 itself would fail the
  // test.
  EXPECT_EQ(r.err,
            "ERROR 306: Reading of xml-file failed. It does not match with template file. Reason: document type "
            "declarations (DOCTYPE) are not accepted, line 2\n");
}

TEST_F(CommandLineFiles, TheReadFileGoesThroughASymbolicLinkAndKeepsItsMode) {
  auto real = relay_file("real.xml");
  fs::permissions(real, fs::perms(0640));
  // The link target is relative and is resolved from the link's own directory, not from the
  // working directory.
  fs::create_symlink("real.xml", dir / "link.xml");
  Simulator sim(velmora::sim::config_for("ZR"));
  // Overwriting the content keeps the mode set above, and the content check below can then pass
  // only if the new run wrote through the link.
  std::ofstream(real) << "old";
  auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", (dir / "link.xml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // is_symlink looks at the link itself; a save that renamed a new file over the link would leave
  // a regular file here.
  EXPECT_TRUE(fs::is_symlink(dir / "link.xml"));
  EXPECT_EQ(read_file(real).rfind("<?xml version=\"1.0\" ?>\n<TimeRelay", 0), 0u);
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
}

TEST_F(CommandLineFiles, ATargetThatIsNoRegularFileIs303AndStaysAsItIs) {
  Simulator sim(velmora::sim::config_for("ZR"));
  auto pipe = fifo("pipe.xml");
  auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", pipe.string()});
  EXPECT_EQ(r.status, kPathCorrupted);
  EXPECT_EQ(r.err, "ERROR 303: Path corrupted.\n");
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(CommandLineFiles, AnUnusableTemporaryAreaIs303) {
  // The input is made before TMPDIR changes, because relay_file runs the program too and that run
  // has to succeed.
  auto file = relay_file("relay.xml");
  ScopedEnv tmpdir("TMPDIR", "/nonexistent");
  auto r = run_velmora({"-m", "c", "-i", "ZR", "-p", file.string()});
  EXPECT_EQ(r.status, kPathCorrupted);
  EXPECT_EQ(r.err, "ERROR 303: Path corrupted.\n");
  EXPECT_FALSE(fs::exists(dir / "relay_new.xml"));
}

namespace {

// 200 000 attributes on one element, 2.3 MB: libxml2 alone spends most of a minute on them.
std::string with_many_attributes(const std::string& text, const std::string& start_tag) {
  std::string attributes;
  // Each attribute gets its own name, since a repeated one would already make the XML malformed
  // for another reason.
  for (int i = 0; i < 200'000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  // The start tag is passed without its closing bracket, so that the attributes land inside it:
  // "<TimeRelay" becomes "<TimeRelay a0="1" a1="1" ...".
  return replace_once(text, start_tag, start_tag + attributes);
}

}  // namespace

// Whatever layer holds the element: the file itself, a project, or a document inside a project.
TEST_F(CommandLineFiles, AFileWithTooManyAttributesOnAnElementIsRefusedWithTheErrorOfItsPath) {
  Simulator sim(velmora::sim::config_for("ZR"));
  auto relay = write("relay.xml", with_many_attributes(read_file(relay_file("read.xml")), "<TimeRelay"));
  pwgen::PwProject plain;
  plain.devices = {pwgen::sample_device("SIGO_AA")};
  pwgen::write_pw4(plain, dir / "plain.pw4");
  auto project = write("plant.pw4", with_many_attributes(read_file(dir / "plain.pw4"), "<PWProject"));
  pwgen::PwProject inner;
  inner.devices = {pwgen::sample_device("SIGO_AA")};
  // Here the oversized element sits in the device's parameter document, so the error names that
  // document and <Variable> instead of the project file and its root.
  inner.devices[0].channels.push_back({"CH_X", {{"PARA_X", {{"X", "", with_many_attributes("<Variable/>", "<Variable")}}}}});
  pwgen::write_pw5(inner, dir / "inner.pw5");
  std::string too_many = "more than 256 attributes on the element ";
  std::string schema = "ERROR 306: Reading of xml-file failed. It does not match with template file. Reason: ";
  std::string pw = "ERROR 305: Reading of pw4/pw5-file failed. Reason: ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"write", {"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", relay.string()}, 306, schema + too_many + "<TimeRelay>, line 2"},
      {"convert", {"-m", "c", "-i", "ZR", "-p", relay.string()}, 306, schema + too_many + "<TimeRelay>, line 2"},
      {"project", {"-m", "c", "-i", "SIGO_AA", "-p", project.string()}, 305,
       pw + project.string() + ": " + too_many + "<PWProject>, line 2"},
      {"document in a project", {"-m", "c", "-i", "SIGO_AA", "-p", (dir / "inner.pw5").string()}, 305,
       pw + "The parameter document of the device SIGO_AA is not well-formed XML: " + too_many + "<Variable>, line 221"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The simulator is shared by the cases, so its log is emptied to count only the requests of
    // the current one.
    sim.clear_requests();
    auto r = run_velmora(c.args);
    EXPECT_EQ(r.status, c.status % 256);
    EXPECT_EQ(r.err, c.err + "\n");
    // Command 144 writes the relay's parameters; for the write case a count of zero shows that the
    // file was refused before any of it reached the device.
    EXPECT_EQ(count_command(sim, 144), 0u);
  }
  EXPECT_FALSE(fs::exists(dir / "relay_new.xml"));
}
