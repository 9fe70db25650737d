#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane::sqlite {

// What SQLite said when a statement could not be prepared or run.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Database;

// One prepared statement, finalized when it goes. Bound values are copied,
// so the texts given need not outlive the call.
class Statement {
public:
    Statement() = default;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindNull(int index);
    // A pointer of the given type name, for the functions that take one.
    Statement& bindPointer(int index, void* pointer, const char* type);
    // Runs to the next row: true while there is one, false once done. Throws
    // Error for a failed step; the statement is then reset.
    bool step();
    // Runs a statement that gives no rows, then resets it.
    void run();
    // Ready to run again; the bindings are cleared too.
    void reset();

    std::int64_t integer(int column) const;
    double real(int column) const;
    // Valid until the next step or reset.
    std::string_view text(int column) const;
    bool isNull(int column) const;

private:
    friend class Database;
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    sqlite3* db_ = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// A connection, closed when it goes. Statements must go before it.
class Database {
public:
    // A private database that lives in this process's memory only.
    static Database inMemory();

    // Runs one or more statements that give no rows.
    void exec(const char* sql);
    Statement prepare(std::string_view sql);
    std::int64_t lastInsertRowid() const;
    // Rows changed since the connection opened, by every statement.
    std::int64_t totalChanges() const;

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Database(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Close> db_;
};

// Runs the statements between its making and `commit` as one unit: a
// transaction of its own, or a savepoint inside one already open. One that
// goes uncommitted is rolled back.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

} // namespace tolvane::sqlite
