/*
 * Turns SQLite's C calls into owning objects that throw Error. A Database opens the connection and
 * prepares Statements, which keep a bare pointer to it for their error texts; a statement is
 * bound, stepped, read column by column and reset before its next run. Transaction brackets such
 * work in a savepoint that is undone unless commit succeeds.
 */
#include "search/sqlite.hpp"

namespace tolvane::sqlite {

namespace {

// The text is that of the connection's latest call, so this must run before anything else uses the
// connection.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // An empty view may have no data: bind a real empty text, not NULL.
    const char* data = text.empty() ? "" : text.data();
    if (sqlite3_bind_text64(statement_.get(), index, data, text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

// The null destructor leaves the pointee with the caller, who must keep it alive while the
// statement uses it. SQLite does not copy the type name, so pass a string literal.
Statement& Statement::bindPointer(int index, void* pointer, const char* type) {
    if (sqlite3_bind_pointer(statement_.get(), index, pointer, type, nullptr) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

bool Statement::step() {
    const int status = sqlite3_step(statement_.get());
    if (status == SQLITE_ROW)
        return true;
    if (status == SQLITE_DONE)
        return false;
    // Copied before the reset, as the buffer belongs to the connection and a later call may
    // overwrite it.
    std::string message = sqlite3_errmsg(db_);
    reset();
    throw Error("step: " + message);
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    // The status is ignored because it only repeats a failure that step reports itself.
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(statement_.get(), column);
}

std::string_view Statement::text(int column) const {
    // The text call comes first because it may convert the value to UTF-8, and the byte count must
    // be that of the converted text. NULL gives an empty view, just as empty text does; isNull
    // tells them apart.
    const auto* data = sqlite3_column_text(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (!data)
        return {};
    return std::string_view(reinterpret_cast<const char*>(data), std::size_t(size));
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

Database Database::inMemory() {
    sqlite3* raw = nullptr;
    // A private in-memory database: no file, no shared cache, no URI names.
    const int status = sqlite3_open_v2(":memory:", &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    Database db(raw); // closes it even when the open failed
    // The handle is still open while fail reads its message; db closes it as the exception
    // unwinds.
    if (status != SQLITE_OK)
        fail(raw, "open");
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

void Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw Error("exec: " + text);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK)
        fail(db_.get(), "prepare");
    return Statement(db_.get(), raw);
}

std::int64_t Database::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Database::totalChanges() const {
    return sqlite3_total_changes64(db_.get());
}

Transaction::Transaction(Database& db) : db_(db) {
    // Nested units may share the name, since SQLite takes the innermost savepoint that matches;
    // they must therefore end in reverse order.
    db_.exec("SAVEPOINT unit");
}

Transaction::~Transaction() {
    if (open_) {
        try {
            // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE then
            // removes it, ending the transaction if it was the outermost.
            db_.exec("ROLLBACK TO unit; RELEASE unit");
        } catch (const Error&) {
            // Nothing more can be done; the connection rolls back when it closes.
        }
    }
}

void Transaction::commit() {
    db_.exec("RELEASE unit");
    // Reached only when the release succeeded; if it throws, the destructor still rolls back.
    open_ = false;
}

} // namespace tolvane::sqlite
