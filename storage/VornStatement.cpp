/*
 * Wraps one sqlite3_stmt: parameters bind from index 1 in call order, Next or Run steps it, and
 * Text and Integer read the current row; the destructor finalizes an owned statement and resets a
 * borrowed one.
 */
#include "storage/VornStatement.h"

#include <sqlite3.h>

VornStatement::VornStatement(sqlite3* db, const std::string& sql) {
    // On failure the pointer is finalized, a no-op when prepare left it null, then cleared so
    // every other method does nothing.
    if (db && sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_statement, nullptr) !=
                  SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

VornStatement::VornStatement(sqlite3_stmt* kept) : m_statement(kept), m_owned(false) {}

VornStatement::~VornStatement() {
    if (m_owned) {
        sqlite3_finalize(m_statement);
    } else if (m_statement) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

VornStatement& VornStatement::Bind(const std::string& text) {
    if (m_statement) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go before the statement
        // runs.
        sqlite3_bind_text(m_statement, m_nextParameter, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    ++m_nextParameter;
    return *this;
}

VornStatement& VornStatement::Bind(int64_t value) {
    if (m_statement) {
        sqlite3_bind_int64(m_statement, m_nextParameter, value);
    }
    ++m_nextParameter;
    return *this;
}

bool VornStatement::Next() {
    return m_statement && sqlite3_step(m_statement) == SQLITE_ROW;
}

bool VornStatement::Run() {
    if (!m_statement) {
        return false;
    }
    int result;
    // Rows are stepped past and dropped; only SQLITE_DONE counts as completed, so an error step
    // gives false.
    while ((result = sqlite3_step(m_statement)) == SQLITE_ROW) {
    }
    return result == SQLITE_DONE;
}

std::string VornStatement::Text(int column) const {
    if (!m_statement) {
        return {};
    }
    const unsigned char* value = sqlite3_column_text(m_statement, column);
    // Read after the text call, so the length is that of the same value and bytes past a NUL are
    // kept.
    int length = sqlite3_column_bytes(m_statement, column);
    return value ? std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(length))
                 : std::string();
}

int64_t VornStatement::Integer(int column) const {
    return m_statement ? sqlite3_column_int64(m_statement, column) : 0;
}
