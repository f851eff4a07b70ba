/*
 * Runs registry work as SQLite transactions on one database file per prefix. RunTransaction takes
 * the process-wide lock, gets a connection for the current prefix, begins, runs the body and
 * commits or rolls back, starting over when the database is busy. The body gets a Transaction,
 * whose Prepare hands out Statement objects borrowed from the connection's cache of prepared
 * statements. Failures travel as DatabaseError and become Win32 codes in RunTransaction. The
 * connection is kept between calls and replaced after a fork, a change of prefix or a serious
 * failure.
 */
#include "advapi32/registry_database.h"

#include <os/machine.h>
#include <os/termination.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace reg {
namespace {

// How long one call may wait for other processes holding the database, in real time:
// SQLite's own busy handler waits up to kBusyTimeoutMs per attempt, and attempts repeat
// until kBusyBound has passed.
constexpr int kBusyTimeoutMs = 1000;
constexpr auto kBusyBound = std::chrono::milliseconds(10000);

constexpr int kSchemaVersion = 1;

// Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool IsBusy(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

LONG StatusOf(int code) {
    switch (code & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_TOOBIG:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// A failure after which the connection is not worth keeping: the next call opens the
// file again (it may have been repaired or replaced meanwhile).
bool DropsConnection(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
            return true;
        default:
            return false;
    }
}

class Connection {
public:
    Connection(sqlite3* db, int machine) : m_db(db), m_machine(machine), m_pid(getpid()) {}
    ~Connection() {
        // A connection inherited through fork belongs to the parent; leave it alone.
        if (getpid() != m_pid) return;
        for (auto& [sql, stmt] : m_cache) sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Db() const { return m_db; }
    int Machine() const { return m_machine; }
    bool OwnedByThisProcess() const { return getpid() == m_pid; }

    // The key is the address of the Sql object, not its text, so a Sql has to outlive the
    // connection. Two live Statements for the same Sql would share one sqlite3_stmt, and the end
    // of one would reset the other.
    sqlite3_stmt* Cached(const Sql& sql) {
        auto found = m_cache.find(&sql);
        if (found != m_cache.end()) return found->second;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(m_db, sql.text, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) throw DatabaseError{rc};
        m_cache.emplace(&sql, stmt);
        return stmt;
    }

private:
    sqlite3* m_db;
    int m_machine;
    pid_t m_pid;
    std::map<const Sql*, sqlite3_stmt*> m_cache;
};

// The lock guards the other members, and RunTransaction holds it for the whole call. Connections
// are opened without SQLite's own mutex, so they must not be used outside it.
struct State {
    std::mutex lock;
    std::unique_ptr<Connection> connection;
    std::string connectionPrefix;
    std::map<std::string, int> machines;
};

State& TheState() {
    static State* state = new State();  // lives to the end of the process, past static destructors
    return *state;
}

// Numbers start at 1 in order of first use, and emplace keeps an existing entry: prefixes A, B, A
// give 1, 2, 1. Handles opened under A therefore match again when the process returns to it.
int MachineOf(State& state, const std::string& prefix) {
    auto [it, inserted] = state.machines.emplace(prefix, static_cast<int>(state.machines.size()) + 1);
    return it->second;
}

void Exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw DatabaseError{rc};
}

const Sql kUserVersion{"PRAGMA user_version"};
// Parent 0 marks a root, and RegDeleteKeyA relies on it to refuse deletion. The same bytes serve
// as name and fold.
const Sql kInsertRoot{
    "INSERT OR IGNORE INTO keys(id, parent, name, fold, class, written, depth) VALUES (?1, 0, ?2, ?2, X'', ?3, 0)"};

// Transaction control, prepared once per connection like every other statement.
const Sql kBegin{"BEGIN"};
const Sql kBeginImmediate{"BEGIN IMMEDIATE"};
const Sql kCommit{"COMMIT"};
const Sql kRollback{"ROLLBACK"};

void RunCached(Connection& connection, const Sql& sql) { Statement(connection.Db(), connection.Cached(sql)).Run(); }

void RollBack(Connection& connection) {
    try {
        RunCached(connection, kRollback);
    } catch (const DatabaseError&) {
        // Nothing open to roll back (SQLite may already have ended the transaction).
    }
}

void CreateSchema(Connection& connection) {
    sqlite3* db = connection.Db();
    // The write lock is taken before the version is read, so when two processes open a new file
    // together the second waits and then finds the tables made.
    Exec(db, "BEGIN IMMEDIATE");
    try {
        Statement version(db, connection.Cached(kUserVersion));
        int64_t found = version.Step() ? version.Int(0) : 0;
        if (found > kSchemaVersion) throw DatabaseError{SQLITE_FORMAT};
        if (found < kSchemaVersion) {
            // AUTOINCREMENT never hands out a deleted id again, so a handle to a deleted key gets
            // ERROR_KEY_DELETED instead of reaching a newer key. The version is set in the same
            // transaction as the tables, so it cannot be there without them.
            Exec(db,
                 "CREATE TABLE IF NOT EXISTS keys("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " parent INTEGER NOT NULL,"
                 " name BLOB NOT NULL,"
                 " fold BLOB NOT NULL,"
                 " class BLOB NOT NULL,"
                 " written INTEGER NOT NULL,"
                 " depth INTEGER NOT NULL,"
                 " UNIQUE(parent, fold));"
                 "CREATE TABLE IF NOT EXISTS vals("
                 " key INTEGER NOT NULL,"
                 " name BLOB NOT NULL,"
                 " fold BLOB NOT NULL,"
                 " type INTEGER NOT NULL,"
                 " data BLOB NOT NULL,"
                 " UNIQUE(key, fold));"
                 "PRAGMA user_version = 1;");
            static const std::pair<int64_t, const char*> roots[] = {
                {kRootClassesRoot, "HKEY_CLASSES_ROOT"}, {kRootCurrentUser, "HKEY_CURRENT_USER"},
                {kRootLocalMachine, "HKEY_LOCAL_MACHINE"}, {kRootUsers, "HKEY_USERS"},
                {kRootCurrentConfig, "HKEY_CURRENT_CONFIG"}};
            for (const auto& [id, name] : roots) {
                Statement insert(db, connection.Cached(kInsertRoot));
                insert.Bind(1, id).BindBytes(2, name).Bind(3, FileTimeNow()).Run();
            }
        }
        Exec(db, "COMMIT");
    } catch (const DatabaseError&) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Opens (creating when new) the database of `prefix`. Throws DatabaseError.
std::unique_ptr<Connection> OpenConnection(const std::string& prefix, int machine) {
    std::error_code ignored;
    // If the directory cannot be made, opening the file below fails and reports it.
    std::filesystem::create_directories(prefix, ignored);
    std::string file = prefix + "/registry.db";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw DatabaseError{rc};
    }
    auto connection = std::make_unique<Connection>(db, machine);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL lets readers of other processes go on while one writes; FULL syncs each
    // commit so an acknowledged change survives a crash of the process or the machine.
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=FULL");
    CreateSchema(*connection);
    return connection;
}

Connection& ConnectionFor(State& state) {
    std::string prefix = os::Prefix();
    if (state.connection && (!state.connection->OwnedByThisProcess() || state.connectionPrefix != prefix)) {
        if (!state.connection->OwnedByThisProcess()) {
            (void)state.connection.release();  // the parent's; never touch it
        }
        state.connection.reset();
    }
    if (!state.connection) {
        state.connection = OpenConnection(prefix, MachineOf(state, prefix));
        state.connectionPrefix = prefix;
    }
    return *state.connection;
}

}  // namespace

// The sqlite3_stmt stays in the cache: the reset ends an unfinished read and readies it for the
// next use.
Statement::~Statement() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

Statement& Statement::Bind(int index, int64_t value) {
    int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) throw DatabaseError{rc};
    return *this;
}

Statement& Statement::BindBytes(int index, std::string_view bytes) { return BindBytes(index, bytes.data(), bytes.size()); }

Statement& Statement::BindBytes(int index, const void* data, size_t size) {
    // A null pointer would bind SQL NULL; an empty name or datum is a zero-length blob.
    static const char empty = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
    // statement runs.
    int rc = sqlite3_bind_blob64(m_stmt, index, data ? data : &empty, size, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw DatabaseError{rc};
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DatabaseError{rc};
}

void Statement::Run() {
    while (Step()) {
    }
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

size_t Statement::Size(int column) const { return static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)); }

std::string Statement::Bytes(int column) const {
    const void* data = sqlite3_column_blob(m_stmt, column);
    // Asked after sqlite3_column_blob, since that call may convert the value and change its size.
    // A zero-length blob comes back as a null pointer, hence the test below.
    size_t size = Size(column);
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

std::vector<BYTE> Statement::Blob(int column) const {
    const BYTE* data = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, column));
    size_t size = Size(column);
    return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
}

Statement Transaction::Prepare(const Sql& sql) {
    // The transaction only exists while the state lock is held, so the cache is ours.
    State& state = TheState();
    return Statement(m_db, state.connection->Cached(sql));
}

int64_t Transaction::Changes() const { return sqlite3_changes64(m_db); }
int64_t Transaction::LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

int64_t FileTimeNow() {
    constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // FILETIME counts steps of 100 ns, so nanoseconds are divided by 100: one second after the
    // Unix epoch gives 116444736010000000.
    return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

// The body may run several times before one attempt is committed, so it must set its captured
// results afresh on each run. It must not start another transaction: this thread already holds the
// lock, and std::mutex is not recursive.
LONG RunTransaction(Access access, const std::function<LONG(Transaction&)>& body) {
    State& state = TheState();
    os::KernelLock<std::mutex> guard(state.lock);
    auto deadline = std::chrono::steady_clock::now() + kBusyBound;
    int backoffMs = 1;
    while (true) {
        int failure = SQLITE_OK;
        try {
            Connection& connection = ConnectionFor(state);
            // A write asks for the write lock at once, so a busy database shows up before the body
            // runs, not halfway through as a failed upgrade from reading.
            RunCached(connection, access == Access::Write ? kBeginImmediate : kBegin);
            Transaction transaction(connection.Db(), connection.Machine());
            LONG status;
            try {
                status = body(transaction);
                // A write whose body returns an error leaves the database unchanged. A busy COMMIT
                // throws like other failures, is rolled back below and repeats the body.
                RunCached(connection, status == ERROR_SUCCESS || access == Access::Read ? kCommit : kRollback);
            } catch (...) {
                RollBack(connection);
                throw;
            }
            return status;
        } catch (const DatabaseError& error) {
            failure = error.code;
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        } catch (const std::exception&) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        // Destroys the broken connection with its cached statements; after a busy failure it is
        // kept for the next attempt.
        if (DropsConnection(failure)) state.connection.reset();
        if (!IsBusy(failure) || std::chrono::steady_clock::now() >= deadline) return StatusOf(failure);
        std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
        // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms, with the lock still held, so other threads'
        // registry calls wait too.
        backoffMs = std::min(backoffMs * 2, 50);
    }
}

}  // namespace reg
