// The registry database of the simulated machine: <prefix>/registry.db, one SQLite
// connection per process, shared by its threads under one lock. Several processes
// share the file (WAL journal, busy time-out, bounded retries); every change runs in
// its own committed transaction, so a process killed mid-write loses nothing already
// acknowledged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace reg {

// An SQLite failure inside a transaction; the transaction runner turns it into a
// Win32 status (or retries it when the database was busy).
struct DatabaseError {
    int code;
};

// One prepared statement from the connection's cache, reset and unbound when it goes.
// Every name and datum is a bound parameter: nothing from outside is ever part of SQL.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value);
    Statement& BindBytes(int index, std::string_view bytes);
    Statement& BindBytes(int index, const void* data, size_t size);

    // Steps once: true with a row, false when done. Errors throw DatabaseError.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    int64_t Int(int column) const;
    std::string Bytes(int column) const;
    std::vector<BYTE> Blob(int column) const;
    size_t Size(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

// The SQL a statement runs, written once as a static object: the statement cache is
// keyed by its address.
struct Sql {
    const char* text;
};

// A transaction on the connection, handed to the code that runs inside it.
class Transaction {
public:
    explicit Transaction(sqlite3* db, int machine) : m_db(db), m_machine(machine) {}
    Statement Prepare(const Sql& sql);
    int64_t Changes() const;
    int64_t LastInsertId() const;
    // Identifies the simulated machine (prefix) the connection belongs to.
    int Machine() const { return m_machine; }

private:
    sqlite3* m_db;
    int m_machine;
};

enum class Access { Read, Write };

// Runs `body` in a transaction on this process's connection to the current machine's
// registry. The body's status is the result; on a status other than ERROR_SUCCESS a
// write transaction is rolled back. Busy databases are retried within a bound;
// other failures answer ERROR_REGISTRY_IO_FAILED, ERROR_REGISTRY_CORRUPT, ERROR_DISK_FULL
// or ERROR_NOT_ENOUGH_MEMORY, never an exception.
LONG RunTransaction(Access access, const std::function<LONG(Transaction&)>& body);

// Root key ids of the predefined keys stored in the database.
enum RootKey : int64_t {
    kRootClassesRoot = 1,
    kRootCurrentUser = 2,
    kRootLocalMachine = 3,
    kRootUsers = 4,
    kRootCurrentConfig = 6,
};

// Time now as a FILETIME value (100 ns units since 1601).
int64_t FileTimeNow();

}  // namespace reg
