/*
 * Stores user accounts in the auth_user table and judges user names and passwords. Each database
 * operation takes its own connection and gives it back at its end, so no statement or transaction
 * spans two calls. A login runs in steps: login_record reads the row, verify does the slow hash
 * check without touching the database, and record_login notes the time. create_user checks the
 * name itself, but neither it nor set_password calls password_problems, so that check belongs to
 * the caller.
 */
#include "web/velmora/accounts.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <unordered_set>

#include "web/velmora/crypto.hpp"
#include "web/velmora/messages.hpp"

namespace velmora::web {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // UTF-8 bytes can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" with its two bytes
// counts as one character.
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// 2 * matching characters / total characters, matching counted as multisets: an upper bound of
// the Ratcliff-Obershelp similarity that needs no alignment.
double quick_ratio(std::string_view a, std::string_view b) {
  // Keeps the division below from being 0 / 0.
  if (a.empty() && b.empty()) return 1.0;
  std::array<int, 256> counts{};
  for (unsigned char c : b) ++counts[c];
  int matches = 0;
  // Each match uses up one occurrence in b. For "aab" against "ab" the second "a" finds none left,
  // so the result is 2 * 2 / 5 = 0.8.
  for (unsigned char c : a)
    if (counts[c]-- > 0) ++matches;
  return 2.0 * matches / static_cast<double>(a.size() + b.size());
}

// Loads the list once, even when several threads ask at the same time. A missing file also uses up
// that one attempt: every later call throws as well until the process starts again, and no
// password is judged without the list.
const std::unordered_set<std::string>& common_passwords() {
  static std::once_flag once;
  static std::unordered_set<std::string> words;
  static bool loaded = false;
  std::call_once(once, [] {
    std::ifstream in{std::string(kCommonPasswordFile)};
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
      // Lowered because password_problems looks up the lowered password.
      auto word = lower_ascii(line);
      while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.pop_back();
      if (!word.empty()) words.insert(std::move(word));
    }
    loaded = true;
  });
  if (!loaded)
    throw std::runtime_error("the common-password list " + std::string(kCommonPasswordFile) +
                             " is missing (Debian package cracklib-runtime)");
  return words;
}

bool username_char(unsigned char c) { return std::isalnum(c) || c == '@' || c == '.' || c == '+' || c == '-' || c == '_'; }

// The user from the columns of kUserColumns, starting at column `first`.
User read_user(SQLite::Statement& q, int first = 0) {
  User u;
  u.id = q.getColumn(first).getInt64();
  u.username = q.getColumn(first + 1).getString();
  u.is_staff = q.getColumn(first + 2).getInt() != 0;
  u.is_active = q.getColumn(first + 3).getInt() != 0;
  u.date_joined = from_micros(q.getColumn(first + 4).getInt64());
  // NULL until the first login is recorded; last_login then stays empty.
  if (!q.getColumn(first + 5).isNull()) u.last_login = from_micros(q.getColumn(first + 5).getInt64());
  u.role = role_from_name(q.getColumn(first + 6).getString());
  return u;
}

// read_user takes these columns by position, and login_record inserts one more right after "SELECT
// ". Changing the order or the beginning of this text means changing both.
constexpr const char* kUserColumns =
    "SELECT id, username, is_staff, is_active, date_joined, last_login, role FROM auth_user ";

}  // namespace

std::string_view role_name(Role role) { return role == Role::kViewer ? "viewer" : "engineer"; }
// Any text but "viewer" reads as engineer, and role_name writes every other role as "engineer", so
// a further role needs a case in both functions.
Role role_from_name(std::string_view name) { return name == "viewer" ? Role::kViewer : Role::kEngineer; }

// Collects all problems and does not stop at the first. Similarity and the common list work on the
// lowered password, length and digits on the password as typed.
std::vector<std::string> password_problems(std::string_view username, std::string_view password,
                                           const Catalogue& cat) {
  std::vector<std::string> problems;
  auto pwd = lower_ascii(password);

  // Similar to the user name as a whole or to one of its parts between non-word characters.
  if (!username.empty()) {
    auto name = lower_ascii(username);
    std::vector<std::string> parts;
    std::string part;
    for (unsigned char c : name) {
      // Bytes from 0x80 up count as word characters, so letters of several bytes are not torn
      // apart. "shift.lead" gives "shift" and "lead", and the whole name is added after the loop.
      if (std::isalnum(c) || c == '_' || c >= 0x80) {
        part += static_cast<char>(c);
      } else {
        parts.push_back(part);
        part.clear();
      }
    }
    parts.push_back(part);
    parts.push_back(name);
    for (const auto& p : parts) {
      // A short part inside a much longer password says little about the password.
      bool negligible = pwd.size() >= 10 * p.size() &&
                        static_cast<double>(p.size()) < kMaxSimilarity / 2 * static_cast<double>(pwd.size());
      if (!negligible && quick_ratio(pwd, p) >= kMaxSimilarity) {
        // Reported once at most, however many parts are similar.
        problems.push_back(cat.gettext(msg::kPasswordTooSimilar));
        break;
      }
    }
  }
  if (utf8_length(password) < kMinPasswordLength)
    problems.push_back(format_named(cat.ngettext(msg::kPasswordTooShort, msg::kPasswordTooShortPlural,
                                                 static_cast<long>(kMinPasswordLength)),
                                    {{"min_length", std::to_string(kMinPasswordLength)}}));
  {
    std::string_view trimmed = pwd;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    // The list is asked without surrounding white space, so blanks around a common password do not
    // hide it.
    if (common_passwords().count(std::string(trimmed))) problems.push_back(cat.gettext(msg::kPasswordTooCommon));
  }
  // all_of is true for an empty range, hence the separate test for an empty password.
  if (!password.empty() && std::all_of(password.begin(), password.end(), [](unsigned char c) { return std::isdigit(c); }))
    problems.push_back(cat.gettext(msg::kPasswordNumeric));
  return problems;
}

std::optional<std::string> username_problem(std::string_view username, const Catalogue& cat) {
  if (username.empty()) return cat.gettext(msg::kFieldRequired);
  // Measured in bytes and tested before the characters, so a long name with other characters gets
  // the length message.
  if (username.size() > kMaxUsernameLength) return cat.gettext(msg::kUsernameTooLong);
  if (!std::all_of(username.begin(), username.end(), [](unsigned char c) { return username_char(c); }))
    return cat.gettext(msg::kUsernameInvalid);
  return std::nullopt;
}

AccountStore::AccountStore(Database& db, Clock clock, int password_iterations)
    : db_(db), clock_(std::move(clock)), iterations_(password_iterations) {}

User AccountStore::create_user(std::string_view username, std::string_view password, bool is_staff,
                               const Catalogue& cat, Role role) {
  if (auto problem = username_problem(username, cat)) throw AccountError(*problem);
  // Hashing is slow by design, so it is done before the transaction takes the write lock.
  auto hash = make_password_hash(password, iterations_);
  auto c = db_.connect();
  // IMMEDIATE takes the write lock at once, so no other connection can insert the same name
  // between the SELECT and the INSERT. Leaving by an exception rolls back.
  SQLite::Transaction t(c->db(), SQLite::TransactionBehavior::IMMEDIATE);
  {
    auto exists = c->query("SELECT 1 FROM auth_user WHERE username = ?");
    exists->bind(1, std::string(username));
    if (exists->executeStep()) throw AccountError(cat.gettext(msg::kUsernameTaken));
  }
  {
    auto insert = c->query("INSERT INTO auth_user (username, password, is_staff, is_active, date_joined, role) "
                           "VALUES (?, ?, ?, 1, ?, ?)");
    insert->bind(1, std::string(username));
    insert->bind(2, hash);
    insert->bind(3, is_staff ? 1 : 0);
    insert->bind(4, static_cast<int64_t>(to_micros(clock_())));
    insert->bind(5, std::string(role_name(role)));
    insert->exec();
  }
  // The last row id belongs to this connection, so it must be read here. The commit has to come
  // before find, which opens a connection of its own and would not see the new row otherwise.
  auto id = c->db().getLastInsertRowid();
  t.commit();
  return *find(id);
}

bool AccountStore::set_password(std::string_view username, std::string_view password) {
  auto hash = make_password_hash(password, iterations_);
  auto c = db_.connect();
  auto q = c->query("UPDATE auth_user SET password = ? WHERE username = ?");
  q->bind(1, hash);
  q->bind(2, std::string(username));
  // exec returns the number of changed rows; false means that there is no such user.
  return q->exec() == 1;
}

bool AccountStore::delete_user(std::string_view username) {
  auto c = db_.connect();
  // Tokens go with the user (foreign key ON DELETE CASCADE).
  auto q = c->query("DELETE FROM auth_user WHERE username = ?");
  q->bind(1, std::string(username));
  return q->exec() == 1;
}

std::vector<User> AccountStore::list_users() {
  auto c = db_.connect();
  auto q = c->query(std::string(kUserColumns) + "ORDER BY username");
  std::vector<User> users;
  while (q->executeStep()) users.push_back(read_user(*q));
  return users;
}

std::optional<User> AccountStore::find(std::string_view username) {
  auto c = db_.connect();
  auto q = c->query(std::string(kUserColumns) + "WHERE username = ?");
  q->bind(1, std::string(username));
  if (!q->executeStep()) return std::nullopt;
  return read_user(*q);
}

std::optional<User> AccountStore::find(std::int64_t id) {
  auto c = db_.connect();
  auto q = c->query(std::string(kUserColumns) + "WHERE id = ?");
  q->bind(1, static_cast<int64_t>(id));
  if (!q->executeStep()) return std::nullopt;
  return read_user(*q);
}

// read_user leaves the hash out of User, so it takes a query of its own.
std::optional<std::string> AccountStore::password_hash(std::int64_t id) {
  auto c = db_.connect();
  auto q = c->query("SELECT password FROM auth_user WHERE id = ?");
  q->bind(1, static_cast<int64_t>(id));
  if (!q->executeStep()) return std::nullopt;
  return q->getColumn(0).getString();
}

AccountStore::LoginRecord AccountStore::login_record(std::string_view username) {
  LoginRecord record;
  auto c = db_.connect();
  // Position 7 is just behind "SELECT ", which makes the hash column 0 and moves the user's
  // columns up by one; read_user therefore starts at 1. Hash and user come from the same row in
  // one read.
  auto q = c->query(std::string(kUserColumns).replace(7, 0, "password, ") + "WHERE username = ?");
  q->bind(1, std::string(username));
  if (q->executeStep()) {
    record.hash = q->getColumn(0).getString();
    record.user = read_user(*q, 1);
  }
  // For an unknown name the user stays empty, which verify takes as its sign.
  return record;
}

std::optional<User> AccountStore::verify(const LoginRecord& record, std::string_view password) {
  if (!record.user) {
    // An unknown name costs a hash check as well, against a made-up hash with the same iteration
    // count, so that the answering time does not tell whether the name exists. The hash is made
    // once, on first need, and the result of the check is ignored.
    std::call_once(dummy_once_, [&] { dummy_hash_ = make_password_hash("velmora-no-such-user", iterations_); });
    check_password_hash(password, dummy_hash_);
    return std::nullopt;
  }
  if (!check_password_hash(password, record.hash)) return std::nullopt;
  // is_active is not tested here; an inactive user comes back with the flag as stored.
  return record.user;
}

std::optional<User> AccountStore::check_credentials(std::string_view username, std::string_view password) {
  return verify(login_record(username), password);
}

void AccountStore::record_login(std::int64_t id) {
  auto c = db_.connect();
  auto q = c->query("UPDATE auth_user SET last_login = ? WHERE id = ?");
  // Stored in microseconds, the form read_user converts back. An id that does not exist changes
  // nothing and is not reported.
  q->bind(1, static_cast<int64_t>(to_micros(clock_())));
  q->bind(2, static_cast<int64_t>(id));
  q->exec();
}

}  // namespace velmora::web
