// velmora-service: the REST service and the administration of its user accounts.
#include <pthread.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "common/util.hpp"
#include "common/xml.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/history_export.hpp"
#include "web/velmora/history_sqlite.hpp"
#include "web/velmora/service.hpp"
#include "web/velmora/ui_files.hpp"

namespace fs = std::filesystem;
using namespace velmora::web;

namespace {

// How long running device work may take to end after a stop signal.
constexpr std::chrono::seconds kStopGrace{60};

// One line of a password: from the terminal without echo, else from standard input.
std::optional<std::string> read_password(const char* prompt) {
  // A pipe or file has no echo to switch off, so the terminal settings are touched only for a real
  // terminal. The prompt goes to stderr and leaves stdout to the command's results.
  bool terminal = ::isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only the echo is switched off; line editing such as backspace keeps working.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  // The result is kept instead of returning at once, because the terminal must get its echo back
  // even when the input has ended.
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line break is written here.
    std::cerr << std::endl;
  }
  // No line at all gives nullopt, whereas an empty line is an empty password, left to the caller
  // to judge.
  if (!ok) return std::nullopt;
  // Piped text with Windows line ends would otherwise leave a carriage return as the last
  // character of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A new password, asked twice on a terminal, checked by the four password checks.
std::optional<std::string> new_password(const std::string& username) {
  auto password = read_password("Password: ");
  if (!password) {
    std::cerr << "ERROR: no password given" << std::endl;
    return std::nullopt;
  }
  // Piped input needs the password only once: a typing error is the reason for the second prompt,
  // and a script has no second line to give.
  if (::isatty(STDIN_FILENO)) {
    auto again = read_password("Password (again): ");
    if (!again || *again != *password) {
      std::cerr << "ERROR: Your passwords didn't match." << std::endl;
      return std::nullopt;
    }
  }
  // The empty catalogue has no translations, so the messages appear as written in the source. All
  // problems found are printed, so that they can be corrected in one go.
  auto problems = password_problems(username, *password, Catalogue{});
  if (!problems.empty()) {
    for (const auto& p : problems) std::cerr << "ERROR: " << p << std::endl;
    return std::nullopt;
  }
  return password;
}

// An empty argument selects the default folder. A missing folder is not created but reported
// through an exception, which main() turns into a message and exit code 1.
fs::path checked_base_dir(const std::string& base_dir) {
  fs::path dir = base_dir.empty() ? default_base_dir() : fs::path(base_dir);
  if (!fs::is_directory(dir)) throw StartupError("base directory " + dir.string() + " does not exist");
  return dir;
}

// Filled from the command line in main(); the values here apply when an option is not given.
struct UiListener {
  bool enabled = true;
  int port = kDefaultUiPort;
  std::string dir;  // "": found beside the program
};

// Runs the service until a signal or until listen() returns. Both listeners are bound before the
// first thread here starts: a failed bind can then leave by exception, whereas destroying a
// running std::thread would end the process.
int serve(const std::string& base_dir, int port, const UiListener& ui_options) {
  auto settings = load_settings(checked_base_dir(base_dir), velmora::root_directory(), std::cout, std::cerr);
  // Must happen before the settings are moved into the service. It is built from the requested
  // port, not from the one bound later; without the browser interface the loaded value stays.
  if (ui_options.enabled) settings.cors_origin = ui_origin(ui_options.port);
  velmora::xml_init();

  // Stop signals are taken by one thread of their own, so that no request thread is hit.
  sigset_t stop_signals;
  // A new thread inherits the signal mask of its creator, so the signals are blocked before the
  // service is constructed. A thread started earlier could still receive one, and its default
  // action would end the process without a clean stop. sigwait also needs them blocked.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Service service(std::move(settings));
  // Bound before the browser interface is set up, because UiServer is given the port that was
  // really obtained.
  int bound = service.bind(port);
  std::unique_ptr<UiServer> ui;
  if (ui_options.enabled) {
    // A missing index.html only causes a warning: the service is usable without its pages.
    auto dir = find_ui_dir(ui_options.dir);
    if (!fs::is_regular_file(dir / "index.html"))
      std::cerr << "WARNING: the browser interface is not built (" << (dir / "index.html").string()
                << " is missing); its address answers 503" << std::endl;
    ui = std::make_unique<UiServer>(dir, bound);
    int ui_port = ui->bind(ui_options.port);
    std::cout << "Browser interface on http://localhost:" << ui_port << "/" << std::endl;
  }
  std::cout << "Velmora service listening on http://127.0.0.1:" << bound << "/ (Ctrl+C stops it)" << std::endl;

  // The first SIGINT or SIGTERM stops the service cleanly: no new requests, running device work
  // ends and is answered (at most kStopGrace, then it is stopped between telegrams); a second
  // one ends the grace at once.
  std::atomic<bool> stopped{false};
  // On Ctrl+C this thread wakes, closes the page's listener and shuts the service down, upon which
  // listen() returns on the main thread and serve() joins this one.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Tells the main thread that the waiter is already awake and needs no signal to wake it.
    stopped = true;
    // The page's listener closes at once: a page already loaded keeps working until the
    // service itself has stopped.
    if (ui) ui->stop();
    std::cout << "Velmora service stopping" << std::endl;
    std::atomic<bool> finished{false};
    // Waits for the second signal while the shutdown below is using up its grace; the shutdown
    // call with zero then runs alongside the first one.
    std::thread impatient([&] {
      int again = 0;
      sigwait(&stop_signals, &again);
      if (!finished) service.shutdown(std::chrono::milliseconds(0));
    });
    service.shutdown(kStopGrace);
    // Set before the signal is sent: the helper wakes from it just as from a real second Ctrl+C,
    // and this flag tells it that nothing is left to cut short.
    finished = true;
    // Without this signal the helper would stay in sigwait and the join would hang. It has to come
    // before the join, after which the handle is no longer valid.
    pthread_kill(impatient.native_handle(), SIGINT);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    impatient.join();
  });
  std::thread ui_thread;
  // The page's listener needs a thread of its own, as listen() occupies this one until the service
  // stops.
  if (ui) ui_thread = std::thread([&] { ui->run(); });
  service.listen();
  // When listen() returns without a stop signal, the waiter has not stopped the page's listener
  // yet, and its thread could not be joined.
  if (ui) ui->stop();
  // Wakes the waiter from sigwait (the signal is blocked in every thread), it ends no thread.
  if (!stopped) pthread_kill(waiter.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  // Both threads refer to local variables of this function, so they must end before it returns. A
  // waiter woken without a real signal goes through the same shutdown steps.
  waiter.join();
  if (ui_thread.joinable()) ui_thread.join();
  return 0;
}

// Used by the account commands only; serve and the history commands return before main() gets
// here. The files are tightened before the database is opened.
std::unique_ptr<Database> open_db(const std::string& base_dir) {
  auto dir = checked_base_dir(base_dir);
  tighten_private_files(dir, std::cerr);
  return std::make_unique<Database>(dir / kDatabaseFile);
}

}  // namespace

// Declares the subcommands, parses the line and runs the chosen one. Exactly one subcommand is
// required, which lets several of them share `base_dir` and `username`. The options store
// references to these locals, so the variables must outlive the parsing. Refused input and
// exceptions end with exit code 1.
int main(int argc, char** argv) {
  CLI::App app{"Velmora REST service for the browser user interface, and its user accounts."};
  app.require_subcommand(1);
  std::string base_dir;
  auto add_base_dir = [&](CLI::App* cmd) {
    cmd->add_option("--base-dir", base_dir,
                    "state folder holding db.sqlite3 and secret_key, with config_service.json in its parent "
                    "(default: var/velmora of the build tree the program runs from, else " +
                        std::string(kSystemBaseDir) + ")");
  };

  int port = 8000;
  auto* serve_cmd = app.add_subcommand("serve", "run the service on 127.0.0.1");
  // The range excludes 0, so "any free port" cannot be asked for here.
  serve_cmd->add_option("--port", port, "port to listen on")->check(CLI::Range(1, 65535));
  add_base_dir(serve_cmd);
  UiListener ui;
  serve_cmd->add_option("--ui-port", ui.port, "port of the browser interface on localhost (default 3000)")
      ->check(CLI::Range(1, 65535));
  // A callback is used because the flag has to turn a value off that is on by default.
  serve_cmd->add_flag("--no-ui", [&ui](std::int64_t) { ui.enabled = false; }, "do not serve the browser interface");
  serve_cmd->add_option("--ui-dir", ui.dir,
                        "folder of the built browser interface (default: $VELMORA_ROOT/webui, else "
                        "share/velmora/webui beside the program's bin/)");

  std::string username;
  bool staff = false;
  auto* create_cmd = app.add_subcommand("createuser", "create an account (password from the terminal or stdin)");
  create_cmd->add_option("NAME", username, "user name")->required();
  create_cmd->add_flag("--staff", staff, "may use the administration site");
  bool viewer = false;
  create_cmd->add_flag("--viewer", viewer,
                       "may read, measure, see the history and save files, but not write, restore, reset or load "
                       "(default: an engineer, who may)");
  add_base_dir(create_cmd);
  auto* change_cmd = app.add_subcommand("changepassword", "set a new password for an account");
  change_cmd->add_option("NAME", username, "user name")->required();
  add_base_dir(change_cmd);
  auto* delete_cmd = app.add_subcommand("deleteuser", "delete an account and its tokens");
  delete_cmd->add_option("NAME", username, "user name")->required();
  add_base_dir(delete_cmd);
  auto* list_cmd = app.add_subcommand("listusers", "list the accounts");
  add_base_dir(list_cmd);

  auto* history_cmd = app.add_subcommand("history", "print the configuration history's size, devices and configurations");
  add_base_dir(history_cmd);
  std::string export_folder;
  std::string export_device;
  auto* export_cmd = app.add_subcommand(
      "exporthistory", "write the configurations of the history as the models' XML files into a folder");
  export_cmd->add_option("FOLDER", export_folder, "folder for the files (made when missing)")->required();
  export_cmd->add_option("--device", export_device, "only this device's, by its unique ID (e.g. CA-0B-00012F)");
  add_base_dir(export_cmd);

  // Returns from main() itself after --help or a wrong command line, so the code below sees only a
  // complete, valid choice.
  CLI11_PARSE(app, argc, argv);

  try {
    if (serve_cmd->parsed()) return serve(base_dir, port, ui);
    // The history commands read their own database file and are finished before the account
    // database is opened.
    if (history_cmd->parsed() || export_cmd->parsed()) {
      const auto file = checked_base_dir(base_dir) / kHistoryDatabaseFile;
      // Checked before the store is opened, so that a folder without a history gets a plain
      // message.
      if (!fs::exists(file)) {
        std::cerr << "ERROR: There is no history in " << file.parent_path().string() << " yet." << std::endl;
        return 1;
      }
      history::SqliteHistoryStore store(file);
      if (history_cmd->parsed()) {
        history::print_statistics(store, file, std::cout);
        return 0;
      }
      std::optional<history::UniqueId> device;
      if (!export_device.empty()) {
        device = history::UniqueId::parse(export_device);
        // Without this check a mistyped ID would leave `device` empty, and the export would run as
        // if no device had been named.
        if (!device) {
          std::cerr << "ERROR: \"" << export_device << "\" is no unique ID (such as CA-0B-00012F)." << std::endl;
          return 1;
        }
      }
      const auto count = history::export_configurations(store, export_folder, device, std::cout);
      std::cout << count << (count == 1 ? " configuration" : " configurations") << " written to " << export_folder
                << "." << std::endl;
      return 0;
    }

    // The account store works on this database by reference; declared first, the database is
    // destroyed last.
    auto db = open_db(base_dir);
    AccountStore accounts(*db, system_clock());
    if (create_cmd->parsed()) {
      // Only a new name is checked for its form. The commands for existing accounts just look the
      // name up.
      if (auto problem = username_problem(username, Catalogue{})) {
        std::cerr << "ERROR: " << *problem << std::endl;
        return 1;
      }
      // Asked before the password prompt, so that nobody types a password twice for a name that is
      // taken.
      if (accounts.find(username)) {
        std::cerr << "ERROR: A user with that username already exists." << std::endl;
        return 1;
      }
      auto password = new_password(username);
      if (!password) return 1;
      // Role and staff flag are independent: --viewer with --staff creates a viewer who is also
      // staff.
      const Role role = viewer ? Role::kViewer : Role::kEngineer;
      accounts.create_user(username, *password, staff, Catalogue{}, role);
      std::cout << "User \"" << username << "\" created as " << role_name(role) << (staff ? " (staff)." : ".")
                << std::endl;
    } else if (change_cmd->parsed()) {
      // As with createuser, the account is looked up first, so an unknown name fails before the
      // prompt.
      if (!accounts.find(username)) {
        std::cerr << "ERROR: The user \"" << username << "\" does not exist." << std::endl;
        return 1;
      }
      auto password = new_password(username);
      if (!password) return 1;
      accounts.set_password(username, *password);
      std::cout << "Password of \"" << username << "\" changed." << std::endl;
    } else if (delete_cmd->parsed()) {
      // No look-up is needed beforehand: the result of the deletion itself tells whether the
      // account existed.
      if (!accounts.delete_user(username)) {
        std::cerr << "ERROR: The user \"" << username << "\" does not exist." << std::endl;
        return 1;
      }
      std::cout << "User \"" << username << "\" deleted." << std::endl;
    } else if (list_cmd->parsed()) {
      // One line per account; "staff" and "inactive" appear only where they apply, and an account
      // without a recorded login shows "never".
      for (const auto& u : accounts.list_users())
        std::cout << u.username << " " << role_name(u.role) << (u.is_staff ? " staff" : "")
                  << (u.is_active ? "" : " inactive") << " last login "
                  << (u.last_login ? format_timestamp(*u.last_login) : std::string("never")) << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    // Start-up, database and history errors from the commands above end here as one line on
    // stderr, which keeps stdout free for scripts.
    std::cerr << "ERROR: " << e.what() << std::endl;
    return 1;
  }
}
