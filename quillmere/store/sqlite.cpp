/*
 * Wraps the SQLite C API: Connection opens the file and keeps a cache of prepared statements keyed
 * by their SQL text, Statement borrows one for its lifetime and hands it back reset with its
 * bindings cleared, and Transaction sends BEGIN, COMMIT and ROLLBACK through the same two. Every
 * SQLite failure goes through fail, which throws a DBError carrying SQLite's message and primary
 * result code. A finished statement is reset lazily on its next bind, so one Statement object can
 * be bound and stepped round after round.
 */
#include "quillmere/store/sqlite.h"

#include <sqlite3.h>

#include <cerrno>

namespace quillmere::store::sqlite {
using quillmere::base::Json;
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  // Masking with 0xff turns an extended code into its primary one, so SQLITE_IOERR_WRITE is seen
  // as SQLITE_IOERR; without a handle the code is 0.
  int code = db ? sqlite3_errcode(db) & 0xff : 0;
  // Some writes meet a full disk as an I/O error; the system's own code tells.
  if (code == SQLITE_IOERR && (sqlite3_system_errno(db) == ENOSPC || sqlite3_system_errno(db) == EDQUOT))
    code = SQLITE_FULL;
  throw DBError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"), code);
}

// Statements kept per connection; the program has a few dozen distinct ones.
constexpr size_t KEPT_STATEMENTS = 128;

}  // namespace

Connection::Connection(const std::filesystem::path& path, Role role) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails; it is closed here, and db_ is null only
    // when memory ran out.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DBError("Could not open the database " + path.string() + ": " + msg, rc & 0xff);
  }
  // A statement that meets a lock retries for up to 5000 ms before failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  try {
    // WAL lets readers see the last commit while the writer writes.
    if (role == Role::writer) exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
  } catch (const DBError&) {
    sqlite3_close(db_);
    throw;
  }
}

Connection::~Connection() {
  // Cached statements are finalized before the close, since SQLite will not close a connection
  // that still has statements.
  for (auto& [sql, st] : kept_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

void Connection::discard() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

sqlite3_stmt* Connection::take(std::string_view sql) {
  if (auto it = kept_.find(std::string(sql)); it != kept_.end()) {
    sqlite3_stmt* st = it->second;
    // The cached statement leaves the map while it is lent, so a nested Statement with the same
    // text prepares its own instead of sharing a handle.
    kept_.erase(it);
    return st;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK)
    fail(db_, "SQL failed");
  return st;
}

void Connection::give_back(std::string_view sql, sqlite3_stmt* st) {
  // Reset and cleared bindings mean the next borrower starts with every parameter NULL and no row
  // pending.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  // A second copy of the same text (a statement nested in its twin) or one past the limit is let go.
  if (kept_.size() >= KEPT_STATEMENTS || !kept_.emplace(std::string(sql), st).second) sqlite3_finalize(st);
}

void Connection::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, "SQL failed");
}

int Connection::changes() const { return sqlite3_changes(db_); }

long long Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// BEGIN IMMEDIATE takes the write lock at once, waiting out the busy time-out there; plain BEGIN
// takes its read snapshot at the first read.
Transaction::Transaction(Connection& c, bool write) : c_(c) { Statement(c_, write ? "BEGIN IMMEDIATE" : "BEGIN").run(); }

Transaction::~Transaction() {
  // Straight sqlite3_exec with its result ignored, so a destructor running during unwinding never
  // throws.
  if (open_) sqlite3_exec(c_.get(), "ROLLBACK", nullptr, nullptr, nullptr);  // nothing more to do if it fails
}

void Transaction::commit() {
  // open_ is cleared only after COMMIT succeeds; if COMMIT throws, the destructor still rolls
  // back.
  Statement(c_, "COMMIT").run();
  open_ = false;
}

void Transaction::rollback() {
  if (!open_) return;
  // open_ is cleared first, so a ROLLBACK that throws is not tried again by the destructor.
  open_ = false;
  c_.exec("ROLLBACK");
}

Statement::Statement(Connection& c, std::string_view sql) : c_(c), sql_(sql) { st_ = c_.take(sql_); }

Statement::~Statement() { c_.give_back(sql_, st_); }

void Statement::fresh() {
  if (!done_) return;
  // Resetting keeps the bindings, so a caller can rebind only the parameters that change.
  sqlite3_reset(st_);
  done_ = false;
}

void Statement::check(int rc, const char* what) const {
  if (rc != SQLITE_OK) fail(c_.get(), what);
}

Statement& Statement::bind(int index, std::string_view text) {
  fresh();
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may point at a temporary.
  check(sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), "bind");
  return *this;
}

Statement& Statement::bind(int index, long long value) {
  fresh();
  check(sqlite3_bind_int64(st_, index, value), "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  fresh();
  check(sqlite3_bind_double(st_, index, value), "bind");
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  fresh();
  check(sqlite3_bind_null(st_, index), "bind");
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::optional<double> value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind_value(int index, const Json& value) {
  if (value.is_string()) return bind(index, std::string_view(value.get_ref<const std::string&>()));
  // Booleans become 0 or 1, and integers are checked before other numbers so they are not stored
  // as reals.
  if (value.is_boolean()) return bind(index, value.get<bool>() ? 1LL : 0LL);
  if (value.is_number_integer()) return bind(index, value.get<long long>());
  if (value.is_number()) return bind(index, value.get<double>());
  if (value.is_null()) return bind(index, nullptr);
  throw std::invalid_argument("a list or object is not a single column value");
}

Statement& Statement::bind_json(int index, const Json& value) {
  if (value.is_null()) return bind(index, nullptr);
  // Broken UTF-8 from a remote system is stored replaced rather than refused.
  return bind(index, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Statement::step() {
  // Once done, step keeps returning false until a bind or run() resets the statement.
  if (done_) return false;
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc != SQLITE_DONE) {
    // Reset before throwing, so the statement returns to the cache able to run again.
    sqlite3_reset(st_);
    fail(c_.get(), "SQL failed");
  }
  return false;
}

void Statement::run() {
  while (step()) {
  }
  fresh();
}

int Statement::column_count() const { return sqlite3_column_count(st_); }

const char* Statement::column_name(int col) const { return sqlite3_column_name(st_, col); }

bool Statement::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const { return std::string(text_view(col)); }

std::string_view Statement::text_view(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  // A NULL column gives a null pointer and so an empty view; the length is read after the text so
  // that it matches the text form.
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string_view();
}

long long Statement::integer(int col) const { return sqlite3_column_int64(st_, col); }

Json Statement::column(int col) const {
  // A BLOB falls to the default case and is returned as text.
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st_, col);
    case SQLITE_FLOAT:
      return sqlite3_column_double(st_, col);
    case SQLITE_NULL:
      return nullptr;
    default:
      return text(col);
  }
}

Json Statement::row() const {
  Json out = Json::object();
  int n = sqlite3_column_count(st_);
  // When two columns share a name, the later one's value wins.
  for (int i = 0; i < n; ++i) out[sqlite3_column_name(st_, i)] = column(i);
  return out;
}

Json Statement::rows() {
  Json out = Json::array();
  while (step()) out.push_back(row());
  return out;
}

Json parse_json_text(std::string_view text) {
  // Most stored lists are empty and most AI fields unset: no parser for those.
  if (text.empty() || text == "null") return nullptr;
  if (text == "[]") return Json::array();
  Json v = Json::parse(text, nullptr, false);
  return v.is_discarded() ? Json(nullptr) : v;
}

Json parse_json_text(const Json& column) {
  // A non-text column, NULL or a number, gives null.
  return column.is_string() ? parse_json_text(std::string_view(column.get_ref<const std::string&>())) : Json(nullptr);
}

}  // namespace quillmere::store::sqlite

namespace quillmere::store {
// This is also true for an I/O error the system reported as ENOSPC or EDQUOT, because fail rewrote
// that code to SQLITE_FULL.
bool DBError::disk_full() const { return code_ == SQLITE_FULL; }
}  // namespace quillmere::store
