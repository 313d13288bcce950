/*
 * Turns the command line into an Arguments value for dispatch, or into an exit status when the run
 * is over. The parser checks mode and identifier on its own. Port and path are optional to it,
 * because the need for them depends on the mode, and they are checked by hand after a successful
 * parse. Requested text goes to one stream and refusals to the other, except that a call without
 * arguments writes to both.
 */
#include "cli/arguments.hpp"

#include <CLI/CLI.hpp>

#include <vector>

#include "devices/class_dict.hpp"

namespace velmora::cli {

namespace {

constexpr const char* kProgram = "velmora";

const char* kDescription =
    "Example of command line (read):\n"
    "    velmora -m r -i ZR -c COM3 -p C:/example/test.rlx\n"
    "Example of command line (write):\n"
    "    velmora -m w -i ZR -c COM3 -p C:/example/test.rlx\n"
    "Example of command line (measure):\n"
    "    velmora -m m -i ZEPA_AB_I -c COM3\n"
    "List of arguments:";

// Joins the identifiers with commas and no spaces, so ZR and SIGO_TLSA appear as {ZR,SIGO_TLSA}.
// The test on the still empty list keeps a comma from leading it.
std::string usage(const std::vector<std::string>& identifiers) {
  std::string ids;
  for (const auto& id : identifiers) ids += (ids.empty() ? "" : ",") + id;
  return std::string("usage: ") + kProgram + " [-h] -m {w,r,c,m} -i {" + ids + "} [-c COMPORT] [-p PATH] [-v]";
}

}  // namespace

std::optional<int> parse_arguments(int argc, const char* const* argv, const std::string& version, Arguments& args,
                                   std::ostream& out, std::ostream& err) {
  std::vector<std::string> identifiers;
  // Takes every table entry, also one without a create function. Such a model passes the parser
  // and is refused later, in dispatch.
  for (const auto& entry : devices::CLASS_DICT()) identifiers.push_back(entry.identifier);

  // The options are registered before the argument count is looked at, since the help printed for
  // an empty command line is built from them.
  CLI::App app{kDescription, kProgram};
  app.get_formatter()->column_width(30);
  // An empty string stands for an option that was not given, so an explicitly empty -c or -p
  // counts as missing too.
  std::string port, path;
  const char* group = "required arguments";
  // IsMember compares exactly here: w is accepted, W is refused with status 2.
  app.add_option("-m,--mode", args.mode, "(w)rite, (r)ead, (c)onvert or (m)easure mode: e.g. -m w")
      ->required()
      ->check(CLI::IsMember({"w", "r", "c", "m"}))
      ->group(group);
  app.add_option("-i,--identifier", args.identifier, "device type by name: e.g. -i ZR")
      ->required()
      ->check(CLI::IsMember(identifiers))
      ->group(group);
  app.add_option("-c,--comport", port,
                 "device comport input: e.g. -c COM3, only required for mode w, r and m.")
      ->group(group);
  app.add_option("-p,--path", path,
                 "XML path on your computer: e.g. -p C:/example/test.rlx - in read mode, it generates a new file there "
                 "/ in write mode it takes the file and writes it to the device / in convert mode it converts the "
                 "pw4/pw5 file to new xml, only required for mode w, r and c.")
      ->group(group);
  app.set_version_flag("-v,--version", std::string(kProgram) + " " + version,
                       "print out version of this software (not of device connected)");

  // Step 2: no arguments at all.
  if (argc <= 1) {
    out << app.help() << std::flush;
    err << "ERROR 101: Wrong or missing argument parameter: No arguments and parameters given" << std::flush;
    return 101;
  }

  // Step 3: the parser's refusals end with status 2; -h and -v with 0.
  try {
    // The library signals help and version by exceptions derived from ParseError. Their handlers
    // must stay above the ParseError one, or -h and -v would end as errors with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << std::endl;
    return 0;
  } catch (const CLI::ParseError& e) {
    err << usage(identifiers) << '\n' << kProgram << ": error: " << e.what() << std::endl;
    return 2;
  }
  if (!port.empty()) args.port = port;
  if (!path.empty()) args.path = path;

  // Steps 4 and 5. Measure mode needs a link as well.
  if ((args.mode == "r" || args.mode == "w" || args.mode == "m") && !args.port) {
    err << "ERROR 101: Wrong or missing argument parameter: -c. Please set a comport for the serial "
           "connection, e.g. \"COM3\"."
        << std::endl;
    return 101;
  }
  if ((args.mode == "r" || args.mode == "w" || args.mode == "c") && !args.path) {
    err << "ERROR 101: Wrong or missing argument parameter: -p. Please set a path to a file." << std::endl;
    return 101;
  }
  return std::nullopt;
}

}  // namespace velmora::cli
