#pragma once
// A thin owner of SQLite connections and statements: every value goes in as
// a bound parameter, every failure comes out as a DBError with SQLite's words.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quillmere/base/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere::store {
using quillmere::base::Json;

class DBError : public std::runtime_error {
 public:
  explicit DBError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  // SQLite's primary result code (SQLITE_CORRUPT, ...), 0 when not from SQLite.
  int code() const { return code_; }
  // SQLite found no room on the disk.
  bool disk_full() const;

 private:
  int code_;
};

namespace sqlite {

// Read-write, created when missing, 5 s busy time-out; the writer sets the
// WAL journal, which readers then find in the file. Used by one thread at a
// time. Closed on destruction.
class Connection {
 public:
  enum class Role { writer, reader };
  explicit Connection(const std::filesystem::path& path, Role role = Role::writer);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  // Runs SQL text that takes no parameters (schema, transaction control).
  void exec(const std::string& sql);
  int changes() const;
  long long last_insert_rowid() const;
  // Closing will not copy the write-ahead log back into the file: for a file
  // that was deleted or replaced under us, whose log must not outlive it.
  void discard();

 private:
  friend class Statement;
  // Prepared statements are kept by their SQL text and lent out one at a time.
  sqlite3_stmt* take(std::string_view sql);
  void give_back(std::string_view sql, sqlite3_stmt* st);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

// BEGIN IMMEDIATE (a write) or BEGIN (a read: one snapshot for every
// statement) on construction; rolled back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c, bool write = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();
  void rollback();

 private:
  Connection& c_;
  bool open_ = true;
};

class Statement {
 public:
  Statement(Connection& c, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, long long value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, std::optional<double> value);
  // A scalar JSON value as it is: text, integer, real, 0/1 for a boolean, NULL for null.
  Statement& bind_value(int index, const Json& value);
  // JSON text (non-ASCII kept as it is); null becomes NULL.
  Statement& bind_json(int index, const Json& value);

  // Next row: true while there is one. A statement that is done resets itself
  // on the next bind, so one statement serves a loop of rows.
  bool step();
  // Steps to the end and resets, keeping the bindings' slots for the next round.
  void run();

  int column_count() const;
  const char* column_name(int col) const;
  bool is_null(int col) const;
  std::string text(int col) const;
  // The column's text, valid until the next step; empty for NULL.
  std::string_view text_view(int col) const;
  long long integer(int col) const;
  // The column as JSON: integer, real, text or null.
  Json column(int col) const;
  // The whole row as an object, keys in column order.
  Json row() const;
  // Every remaining row as such an object.
  Json rows();

 private:
  void fresh();
  void check(int rc, const char* what) const;
  Connection& c_;
  std::string sql_;
  sqlite3_stmt* st_ = nullptr;
  bool done_ = false;
};

// JSON held in a text column: null for NULL, empty or unparseable text.
Json parse_json_text(const Json& column);
Json parse_json_text(std::string_view text);

}  // namespace sqlite
}  // namespace quillmere::store
