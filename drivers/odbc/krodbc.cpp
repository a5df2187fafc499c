// libkrodbc64.so: ODBC data sources for the Korrapin engine, through unixODBC's driver manager.
//
// Reading: the tables of a source are its members; a table (or the query of parameter 6) is
// executed once, its columns bound to arrays of rows, and each rd_data call hands on one row.
// Writing: the output table is created from the dictionary inside a transaction, one prepared
// INSERT with bound parameters writes each record, and closew commits (or rolls back after a
// failed transfer).
//
// No outside text becomes SQL: table and column names are quoted with the driver's identifier
// quote, inner quotes doubled, and values only travel through bound parameters. The caller's own
// statements (parameters 6 and 10) run as given. Parameters 2 and 4 (password, connection string)
// reach the driver and nothing else: no log line or message shows them, and the driver's
// diagnostics have them masked.
//
// All wide-character calls: SQLWCHAR is UTF-16 in unixODBC, and record strings travel in
// UTF-16LE both ways (the engine's encoders convert them).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "korrapin_driver.h"
#include "odbc_text.h"

// The exported functions at the end find their State through driver_data and pass control to the
// routine of the same task. Reading runs open_db, read_dict, rd_data for each row, then closer;
// writing runs wdict, wcase for each record, then closew. Both directions share one connection,
// and wdict reconnects, which ends a read in progress on that State. ODBC keeps pointers into the
// State and its column buffers between calls, so neither may move while a statement is bound. The
// assertion backs the pointer casts between SQLWCHAR and char16_t in wide_to_utf8, sqlw and
// column_text.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is a UTF-16 unit");

namespace krodbc {
namespace {

// Bytes a fetch buffers at most for all bound columns together; the rows per fetch follow.
constexpr size_t kFetchBudget = size_t{8} << 20;
// Used when no buffer size is set; wide rows lower it through kFetchBudget.
constexpr SQLULEN kDefaultRows = 1000;
// The codes handed to add_table as the kind of each entry.
constexpr int kTableTypeTable = 1;
constexpr int kTableTypeView = 2;

// One bound result column. data holds rows_per_fetch values of element bytes, so row r starts at
// element * r, and indicators holds a length or SQL_NULL_DATA for each row. SQLBindCol keeps
// pointers into both vectors, so they must not be resized while the statement lives. ref is what
// add_variable filled in, and names the variable in the set_ calls.
struct InputColumn {
    SQLSMALLINT c_type = SQL_C_DOUBLE;
    SQLLEN element = 0;  // bytes of one row's value
    std::vector<unsigned char> data;
    std::vector<SQLLEN> indicators;
    void *ref = nullptr;
};

// One bound INSERT parameter with room for a single value. SQLBindParameter keeps the addresses of
// data and of indicator itself, so the vector holding these elements must not grow after binding.
// type is the engine's type; c_type is the form the value takes in data.
struct OutputColumn {
    int type = KR_DRV_DOUBLE;
    SQLSMALLINT c_type = SQL_C_DOUBLE;
    SQLLEN capacity = 0;
    std::vector<unsigned char> data;
    SQLLEN indicator = 0;
    void *ref = nullptr;
};

// name is the bare table name that read_dict compares with the engine's current table; qualified
// is quoted, with its schema if it has one, and goes into SQL text as it stands.
struct TableEntry {
    std::string name;
    std::string qualified;
};

// Everything one context keeps between calls. It lives on the heap from state_of until release, at
// a fixed address, which the driver relies on when it writes rows_fetched.
struct State {
    KR_DriverContext *context = nullptr;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    std::string quote = "\"";
    std::string dbms_name;
    std::string dbms_version;
    SQLUSMALLINT identifier_case = 0;
    // Texts that diagnostics() masks; connect() fills the list before it tries to connect.
    std::vector<std::string> secrets;
    std::vector<TableEntry> tables;
    // Reading.
    SQLHSTMT select = SQL_NULL_HSTMT;
    std::string select_text;  // the statement the rows come from, for a fresh start
    std::vector<InputColumn> in;
    // The number of rows the column arrays were sized for; rd_data never indexes beyond it.
    SQLULEN rows_per_fetch = 1;
    // Written by the driver during SQLFetch, through SQL_ATTR_ROWS_FETCHED_PTR.
    SQLULEN rows_fetched = 0;
    SQLULEN next_row = 0;
    bool at_end = false;
    // Writing.
    SQLHSTMT insert = SQL_NULL_HSTMT;
    std::vector<OutputColumn> out;
    // True while autocommit is off and a commit or rollback is still owed.
    bool in_transaction = false;
    bool null_strings = false;
    KR_DriverOptions options{};
};

const KR_DriverServices &services(KR_DriverContext *c) { return *c->services; }

// ---- Log ------------------------------------------------------------------------------------

// One line in db-log-file when db-log-level reaches the line's level (1 errors, 2 calls). Lines
// never carry parameters 2 and 4: callers pass texts already masked.
void log_line(State &s, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void log_line(State &s, int level, const char *format, ...) {
    // Level 0 therefore logs nothing, since the lines here use levels 1 and 2.
    if (s.options.log_level < level || s.options.log_file == nullptr || s.options.log_file[0] == '\0') return;
    FILE *f = std::fopen(s.options.log_file, "a");
    if (f == nullptr) return;
    // Stays an empty string if the local time cannot be worked out; the line is written all the
    // same.
    char when[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(f, "%s %s ", when, s.context->side == KR_DRIVER_OUTPUT ? "out" : "in");
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    // The file is opened and closed for each line, so what was logged survives a later crash of
    // the process.
    std::fclose(f);
}

// ---- Diagnostics ----------------------------------------------------------------------------

std::string wide_to_utf8(const SQLWCHAR *text, SQLLEN units) {
    // Lengths reported by ODBC are signed; zero and negative ones give an empty string instead of
    // turning into a huge size_t.
    if (text == nullptr || units <= 0) return {};
    return utf16_to_utf8(reinterpret_cast<const char16_t *>(text), static_cast<size_t>(units));
}

std::u16string wide(std::string_view text) { return utf8_to_utf16(text); }
// Takes an lvalue because the ODBC calls want a writable pointer; the pointer is good only while
// the string lives and is not changed.
SQLWCHAR *sqlw(std::u16string &text) { return reinterpret_cast<SQLWCHAR *>(text.data()); }

// The driver's diagnostic records of a handle, secrets masked, without the bracketed component
// tags ("[unixODBC][Driver Manager]") in front of each.
std::string diagnostics(State &s, SQLSMALLINT handle_type, SQLHANDLE handle) {
    std::string text;
    // Records are numbered from 1. The loop ends at the first number without a record, and after
    // eight at the latest.
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(handle_type, handle, record, state, &native, message, 1023, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        // ODBC reports the full length of a message even when it was cut to the buffer, so the
        // count is limited before it is used.
        const SQLLEN units = length < 1023 ? length : 1023;
        std::string line = wide_to_utf8(message, units);
        // Removes one leading tag per pass: "[A][B]text" becomes "[B]text" and then "text". A
        // bracket that is never closed ends the loop and stays in the message.
        while (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) break;
            line.erase(0, close + 1);
        }
        if (!text.empty()) text += "\n";
        text += line;
    }
    // Masking comes last, on the joined text, so both the log and the engine's message get the
    // masked form.
    return mask_secrets(text, s.secrets);
}

// The driver message for a failed call: the diagnostics, else what the call was.
void fail(State &s, const char *what, SQLSMALLINT handle_type, SQLHANDLE handle) {
    std::string text = handle != nullptr ? diagnostics(s, handle_type, handle) : std::string();
    // A null handle or a driver without records still leads to a message, such as "SQLFetch
    // failed".
    if (text.empty()) text = std::string(what) + " failed";
    log_line(s, 1, "%s: %s", what, text.c_str());
    services(s.context).set_message(s.context->environment, text.c_str());
}

void fail_text(State &s, const std::string &text) {
    log_line(s, 1, "%s", text.c_str());
    services(s.context).set_message(s.context->environment, text.c_str());
}

// ---- State and connection -------------------------------------------------------------------

void free_statement(SQLHSTMT &h) {
    if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    // Resetting the handle makes a second call harmless, which the overlapping cleanup paths
    // depend on.
    h = SQL_NULL_HSTMT;
}

// Frees the statement before the arrays it is bound to, so the driver never holds pointers to
// released memory. It can be called when nothing is being read.
void end_reading(State &s) {
    free_statement(s.select);
    s.in.clear();
    s.rows_fetched = s.next_row = 0;
    s.at_end = false;
}

// Ends a write outside closew, mostly to roll back after an error. As in end_reading, the
// statement goes before its buffers; the transaction is touched only if one was opened on a live
// connection.
void end_writing(State &s, bool commit) {
    free_statement(s.insert);
    s.out.clear();
    if (s.in_transaction && s.connected) {
        SQLEndTran(SQL_HANDLE_DBC, s.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
        // Autocommit goes back on so that later statements on this connection are not left in an
        // open transaction.
        SQLSetConnectAttrW(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    s.in_transaction = false;
}

// The order follows the ODBC rules: statements are freed and the transaction is rolled back before
// SQLDisconnect, which refuses a connection with a transaction open, and the connection handle is
// freed only once disconnected. The environment stays for the next connect().
void disconnect(State &s) {
    end_reading(s);
    end_writing(s, false);
    if (s.connected) SQLDisconnect(s.dbc);
    s.connected = false;
    if (s.dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, s.dbc);
    s.dbc = SQL_NULL_HDBC;
    s.tables.clear();
}

void release(State *s) {
    if (s == nullptr) return;
    disconnect(*s);
    if (s->env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, s->env);
    for (std::string &secret : s->secrets) {
        // Writing through a volatile pointer keeps the compiler from dropping stores to memory
        // that is about to be freed.
        volatile char *p = secret.data();
        for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    }
    delete s;
}

// The state of a context, made on first use; null when the context is not of this interface.
State *state_of(KR_DriverContext *c) {
    // A services table smaller than the one compiled in would lack entries called later, so it is
    // refused along with a different interface version.
    if (c == nullptr || c->abi_version != KR_DRIVER_ABI_VERSION || c->services == nullptr ||
        c->services->size < sizeof(KR_DriverServices))
        return nullptr;
    auto *s = static_cast<State *>(c->driver_data);
    if (s == nullptr) {
        // Without exceptions here, a failed allocation becomes a null state, which the exports
        // turn into their error result.
        s = new (std::nothrow) State();
        if (s == nullptr) return nullptr;
        s->context = c;
        c->driver_data = s;
        // The engine releases the state with the environment, through do_something(1).
        services(c).set_connection(c->environment, c->side, s);
    }
    // The context pointer and the options are refreshed on each call that comes through here.
    // rd_data and wcase do not, and work with what the last such call stored.
    s->context = c;
    services(c).options(c->environment, &s->options);
    return s;
}

bool make_environment(State &s) {
    // The environment is made once and kept across connections; data_sources needs it without any
    // connection.
    if (s.env != SQL_NULL_HENV) return true;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s.env))) {
        // The handle is put back to null so that the next call tries again.
        s.env = SQL_NULL_HENV;
        fail_text(s, "Cannot allocate an ODBC environment");
        return false;
    }
    // ODBC wants the version declared before a connection is allocated on the environment.
    SQLSetEnvAttr(s.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return true;
}

const char *parameter(State &s, int index) {
    return services(s.context).parameter(s.context->environment, s.context->side, index);
}

std::string text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// The connection string of the side: parameter 4 as given, else one built from the data
// source (3), server (0), user (1) and password (2), each value braced so that it stays one
// attribute. Access files (ids 23 and 58) name their file as the database.
std::string connection_string(State &s) {
    // A full connection string wins outright: source, server, user, password and file path are
    // then not looked at.
    const std::string given = text_or_empty(parameter(s, 4));
    if (!given.empty()) return given;
    std::string c;
    const std::string source = text_or_empty(parameter(s, 3));
    const std::string access_source = text_or_empty(parameter(s, 7));
    const char *path = services(s.context).path(s.context->environment, s.context->side);
    // An Access id without a path falls through to the ordinary DSN form.
    const bool access = (s.context->format_id == 23 || s.context->format_id == 58) && path != nullptr && path[0] != '\0';
    if (access) {
        // The data source of parameter 7 is preferred for Access files; without it the MDBTools
        // driver is named directly.
        c += access_source.empty() ? connection_attribute("DRIVER", "MDBTools") : connection_attribute("DSN", access_source);
        c += connection_attribute("DBQ", path);
    } else {
        c += connection_attribute("DSN", source);
    }
    const std::string server = text_or_empty(parameter(s, 0));
    const std::string user = text_or_empty(parameter(s, 1));
    const std::string password = text_or_empty(parameter(s, 2));
    // Empty values are left out, so the settings stored with the data source can still apply.
    if (!server.empty()) c += connection_attribute("SERVER", server);
    if (!user.empty()) c += connection_attribute("UID", user);
    if (!password.empty()) c += connection_attribute("PWD", password);
    return c;
}

std::string info_text(State &s, SQLUSMALLINT item) {
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT bytes = 0;
    // SQLGetInfoW counts in bytes for both the buffer size and the result, hence the division to
    // get UTF-16 units. An item the driver does not answer gives an empty string.
    if (!SQL_SUCCEEDED(SQLGetInfoW(s.dbc, item, buffer, sizeof buffer - sizeof(SQLWCHAR), &bytes))) return {};
    const SQLLEN units = bytes / static_cast<SQLLEN>(sizeof(SQLWCHAR));
    return wide_to_utf8(buffer, units < 255 ? units : 255);
}

bool connect(State &s) {
    // Each connect starts afresh: a statement still open is freed, an unfinished transaction
    // rolled back, and the table list emptied.
    disconnect(s);
    if (!make_environment(s)) return false;
    // The secrets to mask in every diagnostic: the password and the connection string, and the
    // passwords inside the connection string.
    s.secrets.clear();
    // The secrets are gathered before the first call that can fail, because the message of a
    // refused connection may quote them.
    const std::string password = text_or_empty(parameter(s, 2));
    const std::string given = text_or_empty(parameter(s, 4));
    for (const std::string &p : passwords_in_connection_string(given)) s.secrets.push_back(p);
    if (!password.empty()) s.secrets.push_back(password);
    if (!given.empty()) s.secrets.push_back(given);

    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, s.env, &s.dbc))) {
        s.dbc = SQL_NULL_HDBC;
        // The connection handle does not exist yet, so the diagnostics are found on its parent,
        // the environment.
        fail(s, "SQLAllocHandle", SQL_HANDLE_ENV, s.env);
        return false;
    }
    log_line(s, 2, "SQLDriverConnectW DSN=%s", text_or_empty(parameter(s, 3)).c_str());
    std::string c = connection_string(s);
    std::u16string wc = wide(c);
    // The completed string the driver answers repeats the password: it is read into a buffer
    // that is wiped and never shown.
    std::vector<SQLWCHAR> completed(1024, 0);
    SQLSMALLINT completed_length = 0;
    const SQLRETURN rc = SQLDriverConnectW(s.dbc, nullptr, sqlw(wc), SQL_NTS, completed.data(),
                                           static_cast<SQLSMALLINT>(completed.size() - 1), &completed_length,
                                           SQL_DRIVER_NOPROMPT);
    // Wiping comes before the result is tested, so a refused connection leaves these three buffers
    // overwritten as well. The volatile pointers keep the stores from being optimised away.
    volatile SQLWCHAR *wipe = completed.data();
    for (size_t i = 0; i < completed.size(); ++i) wipe[i] = 0;
    volatile char *cp = c.data();
    for (size_t i = 0; i < c.size(); ++i) cp[i] = 0;
    volatile char16_t *wp = wc.data();
    for (size_t i = 0; i < wc.size(); ++i) wp[i] = 0;
    if (!SQL_SUCCEEDED(rc)) {
        // The diagnostics belong to the connection handle and must be read before it is freed.
        fail(s, "SQLDriverConnectW", SQL_HANDLE_DBC, s.dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, s.dbc);
        s.dbc = SQL_NULL_HDBC;
        return false;
    }
    s.connected = true;
    s.dbms_name = info_text(s, SQL_DBMS_NAME);
    s.dbms_version = info_text(s, SQL_DBMS_VER);
    const std::string quote = info_text(s, SQL_IDENTIFIER_QUOTE_CHAR);
    // An ODBC driver answers a blank when it does not support quoted identifiers; that answer and
    // an empty one both fall back to the double quote.
    s.quote = quote.empty() || quote == " " ? "\"" : quote;
    SQLUSMALLINT identifier_case = 0;
    // If the driver does not answer, the field keeps its value; names_equal treats anything but
    // SQL_IC_SENSITIVE as case-insensitive.
    if (SQL_SUCCEEDED(SQLGetInfoW(s.dbc, SQL_IDENTIFIER_CASE, &identifier_case, sizeof identifier_case, nullptr)))
        s.identifier_case = identifier_case;
    log_line(s, 2, "connected to %s %s", s.dbms_name.c_str(), s.dbms_version.c_str());
    return true;
}

// On failure h is null and the message is already set, so callers only have to return.
bool new_statement(State &s, SQLHSTMT &h) {
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h))) return true;
    h = SQL_NULL_HSTMT;
    fail(s, "SQLAllocHandle", SQL_HANDLE_DBC, s.dbc);
    return false;
}

// Runs a statement of the caller (parameter 10) as given.
bool execute_text(State &s, const std::string &sql) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!new_statement(s, h)) return false;
    log_line(s, 2, "SQLExecDirectW (caller's statement)");
    std::u16string w = wide(sql);
    const SQLRETURN rc = SQLExecDirectW(h, sqlw(w), SQL_NTS);
    // SQL_NO_DATA is what ODBC returns for an UPDATE or DELETE that matched no rows, which is not
    // a failure.
    const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    if (!ok) fail(s, "SQLExecDirectW", SQL_HANDLE_STMT, h);
    free_statement(h);
    return ok;
}

// Reads a text column of any length in pieces. Each SQLGetData call continues where the last one
// stopped, with SQL_SUCCESS marking the final piece. NULL, an error or the end of the data stops
// the loop with what has been gathered.
std::string column_text(SQLHSTMT h, SQLUSMALLINT column) {
    std::u16string out;
    SQLWCHAR part[256];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(h, column, SQL_C_WCHAR, part, sizeof part, &indicator);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
        // A cut piece reports the bytes that were still to come, or SQL_NO_TOTAL, and not the
        // bytes written. The part buffer has 512 bytes of which 2 are the terminator, so a text of
        // 300 units arrives as 510 bytes and then 90.
        SQLLEN bytes = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof part) - 2
                           ? static_cast<SQLLEN>(sizeof part) - 2
                           : indicator;
        out.append(reinterpret_cast<const char16_t *>(part), static_cast<size_t>(bytes) / 2);
        if (rc == SQL_SUCCESS) break;
    }
    return utf16_to_utf8(out.data(), out.size());
}

// The tables and views of the source (of the schema of parameter 11 when set).
bool list_tables(State &s, std::vector<std::pair<TableEntry, int>> *found) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!new_statement(s, h)) return false;
    log_line(s, 2, "SQLTablesW");
    // Kept in a local because SQLTablesW is given a pointer into it; an empty schema is passed as
    // null, which means no restriction.
    std::u16string schema = wide(text_or_empty(parameter(s, 11)));
    // Every type is listed and the tables and views kept here: drivers differ in how they read
    // a list of types.
    const SQLRETURN rc = SQLTablesW(h, nullptr, 0, schema.empty() ? nullptr : sqlw(schema),
                                    schema.empty() ? 0 : SQL_NTS, nullptr, 0, nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) {
        fail(s, "SQLTablesW", SQL_HANDLE_STMT, h);
        free_statement(h);
        return false;
    }
    while (SQL_SUCCEEDED(SQLFetch(h))) {
        TableEntry t;
        // Result columns 2, 3 and 4 of SQLTables are schema, name and type. They are read in
        // rising order because many drivers allow SQLGetData only that way.
        const std::string table_schema = column_text(h, 2);
        t.name = column_text(h, 3);
        const std::string type = column_text(h, 4);
        // Other types a driver may report, such as "SYSTEM TABLE", are passed over.
        if (t.name.empty() || (type != "TABLE" && type != "VIEW")) continue;
        // Schema and name are quoted one by one and joined with a dot; quoting the joined text
        // would make it a single identifier.
        t.qualified = table_schema.empty() ? quote_identifier(t.name, s.quote)
                                           : quote_identifier(table_schema, s.quote) + "." + quote_identifier(t.name, s.quote);
        found->push_back({t, type == "VIEW" ? kTableTypeView : kTableTypeTable});
    }
    free_statement(h);
    return true;
}

bool names_equal(const State &s, const std::string &a, const std::string &b) {
    // Only a source that declares its names case-sensitive gets an exact comparison; otherwise
    // "Sales" and "SALES" count as the same table.
    if (s.identifier_case == SQL_IC_SENSITIVE) return a == b;
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// ---- Reading --------------------------------------------------------------------------------

// Days from 1899-12-30 to a civil date (the proleptic Gregorian calendar).
double serial_of(int year, unsigned month, unsigned day) {
    // The year is made to start in March, so the leap day falls at its end and the month lengths
    // follow one formula. January and February belong to the year before.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // Day of the March-based year, from 0: January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days_from_1970 = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
    // 25569 is the day value of 1970-01-01. That date runs through as era 4, year 369 of the era
    // and day 306, which gives 0 days from 1970 and so returns 25569.
    return static_cast<double>(days_from_1970 + 25569);
}

// The inverse of serial_of, with a fraction rounded down to its day. 25569 becomes z = 719468, era
// 4, day 135080 of the era, year 369 and day 306, and comes out as 1970-01-01. A caller with a
// negative value carrying a time must cut it to the whole day first, as put_timestamp does.
void civil_of(double serial, int *year, unsigned *month, unsigned *day) {
    const long z = static_cast<long>(std::floor(serial)) - 25569 + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(static_cast<long>(yoe) + era * 400 + (*month <= 2));
}

// The engine type for the dictionary, the C type to bind, and the bytes one value takes in the
// column array.
struct ColumnKind {
    int type;
    SQLSMALLINT c_type;
    SQLLEN element;
};

// Numbers are fetched as doubles whatever their SQL type, so rd_data needs a single numeric case;
// the engine type only records what the column was.
ColumnKind kind_of(SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT scale, int32_t width) {
    switch (sql_type) {
        case SQL_BIT:
        case SQL_TINYINT: return {KR_DRV_BYTE, SQL_C_DOUBLE, 8};
        case SQL_SMALLINT: return {KR_DRV_INT, SQL_C_DOUBLE, 8};
        case SQL_INTEGER: return {KR_DRV_LONG, SQL_C_DOUBLE, 8};
        case SQL_BIGINT:
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: return {KR_DRV_DOUBLE, SQL_C_DOUBLE, 8};
        case SQL_NUMERIC:
        // A NUMERIC with decimals becomes KR_DRV_FLOAT, for which read_dict passes the scale on;
        // without decimals it becomes KR_DRV_DOUBLE.
        case SQL_DECIMAL: return {scale > 0 ? KR_DRV_FLOAT : KR_DRV_DOUBLE, SQL_C_DOUBLE, 8};
        // Both the ODBC 3 codes and the older ODBC 2 codes are accepted for dates, times and
        // timestamps.
        case SQL_TYPE_DATE:
        case SQL_DATE: return {KR_DRV_DATE, SQL_C_TYPE_DATE, static_cast<SQLLEN>(sizeof(SQL_DATE_STRUCT))};
        case SQL_TYPE_TIME:
        case SQL_TIME: return {KR_DRV_TIME, SQL_C_TYPE_TIME, static_cast<SQLLEN>(sizeof(SQL_TIME_STRUCT))};
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return {KR_DRV_DATETIME, SQL_C_TYPE_TIMESTAMP, static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT))};
        // A width of 10 gives 21 units, or 42 bytes. rd_data counts on the last two bytes being
        // the terminator's.
        default: {
            (void)size;
            // Texts (and anything else, as text): two UTF-16 units a character leave room for
            // characters outside the basic plane, plus the terminator.
            return {KR_DRV_STRING, SQL_C_WCHAR, (static_cast<SQLLEN>(width) * 2 + 1) * 2};
        }
    }
}

// Runs the query, describes its columns to the engine and binds the arrays. The result is the
// number of columns, or -1; failures after the statement exists go through end_reading, so no
// half-bound statement is left for rd_data.
int read_dict(State &s) {
    end_reading(s);
    if (!s.connected) {
        fail_text(s, "The data source is not connected");
        return -1;
    }
    // The caller's query takes precedence over the current table.
    std::string sql = text_or_empty(parameter(s, 6));
    if (sql.empty()) {
        const char *current = services(s.context).current_table(s.context->environment);
        if (current == nullptr) {
            fail_text(s, "The data source holds no table to read");
            return -1;
        }
        // The quoted bare name serves when the table is not in the list made by open_db; a listed
        // table brings its schema with it.
        std::string qualified = quote_identifier(current, s.quote);
        for (const TableEntry &t : s.tables)
            if (t.name == current) qualified = t.qualified;
        sql = "SELECT * FROM " + qualified;
    }
    if (!new_statement(s, s.select)) return -1;
    s.select_text = sql;
    log_line(s, 2, "SQLExecDirectW SELECT");
    std::u16string w = wide(sql);
    if (!SQL_SUCCEEDED(SQLExecDirectW(s.select, sqlw(w), SQL_NTS))) {
        fail(s, "SQLExecDirectW", SQL_HANDLE_STMT, s.select);
        end_reading(s);
        return -1;
    }
    SQLSMALLINT columns = 0;
    // A statement that yields no result set, such as an UPDATE, reports 0 columns and is refused
    // here.
    if (!SQL_SUCCEEDED(SQLNumResultCols(s.select, &columns)) || columns < 1) {
        fail_text(s, "The statement gives no columns to read");
        end_reading(s);
        return -1;
    }
    // The limit on text width: 32767 unless a maximum string length is set.
    const int32_t cap = s.options.max_string_length > 0 ? s.options.max_string_length : 32767;
    s.in.resize(static_cast<size_t>(columns));
    size_t row_bytes = 0;
    for (SQLSMALLINT i = 0; i < columns; ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT name_length = 0, sql_type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(s.select, static_cast<SQLUSMALLINT>(i + 1), name, 255, &name_length,
                                           &sql_type, &size, &scale, &nullable))) {
            fail(s, "SQLDescribeColW", SQL_HANDLE_STMT, s.select);
            end_reading(s);
            return -1;
        }
        // The reported length may exceed the buffer when the name was cut.
        std::string column_name = wide_to_utf8(name, name_length < 255 ? name_length : 255);
        // Unnamed expressions are called by position, so the second column becomes "V2".
        if (column_name.empty()) column_name = "V" + std::to_string(i + 1);
        // Drivers report 0 or a very large size for texts without a fixed limit. With the default
        // cap a size of 50 stays 50, while 0 and 2147483647 both become 32767.
        const int32_t width = size == 0 || size > static_cast<SQLULEN>(cap) ? cap : static_cast<int32_t>(size);
        const ColumnKind k = kind_of(sql_type, size, scale, width);
        KR_DriverVariable v{};
        // The pointer is good only for this pass of the loop, as column_name ends with it.
        v.name = column_name.c_str();
        v.type = k.type;
        // For columns that are not text, sizes from 1 to 63 are taken as the display width and
        // anything else becomes 17.
        v.width = k.type == KR_DRV_STRING ? width : static_cast<int32_t>(size > 0 && size < 64 ? size : 17);
        v.decimals = k.type == KR_DRV_DATE || k.type == KR_DRV_LONG || k.type == KR_DRV_INT || k.type == KR_DRV_BYTE
                         ? 0
                         : k.type == KR_DRV_FLOAT ? scale : 255;
        if (services(s.context).add_variable(s.context->environment, &v) != 0) {
            fail_text(s, "Out of memory while reading the columns");
            end_reading(s);
            return -1;
        }
        InputColumn &c = s.in[static_cast<size_t>(i)];
        c.c_type = k.c_type;
        c.element = k.element;
        // Taken after add_variable, which fills in ref; rd_data hands it back with each value.
        c.ref = v.ref;
        // Counts the indicator too, since it is also stored once per row.
        row_bytes += static_cast<size_t>(k.element) + sizeof(SQLLEN);
    }

    // Rows per fetch: db-buffer-size when set, within the memory budget.
    SQLULEN rows = s.options.buffer_size > 0 ? static_cast<SQLULEN>(s.options.buffer_size) : kDefaultRows;
    // A row with one double takes 16 bytes, so the budget allows 524288 rows and the default of
    // 1000 stands. One text of width 32767 takes 131070 + 8 bytes, which leaves 63 rows.
    const SQLULEN budget_rows = row_bytes > 0 ? kFetchBudget / row_bytes : rows;
    if (rows > budget_rows) rows = budget_rows;
    // A row larger than the whole budget is still fetched, one at a time.
    if (rows < 1) rows = 1;
    SQLSetStmtAttrW(s.select, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    // A driver without array fetches gets single rows, over the same code path.
    if (!SQL_SUCCEEDED(SQLSetStmtAttrW(s.select, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
        rows = 1;
    SQLULEN granted = rows;
    // A driver may accept the call yet choose a smaller number, so the value in force is read
    // back. It is believed only between 1 and the number asked for, and the arrays are sized after
    // it is known.
    if (SQL_SUCCEEDED(SQLGetStmtAttrW(s.select, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted >= 1 &&
        granted <= rows)
        rows = granted;
    s.rows_per_fetch = rows;
    SQLSetStmtAttrW(s.select, SQL_ATTR_ROWS_FETCHED_PTR, &s.rows_fetched, 0);
    for (size_t i = 0; i < s.in.size(); ++i) {
        InputColumn &c = s.in[i];
        // Sized once, just before binding: a later resize would leave the driver with stale
        // pointers.
        c.data.assign(static_cast<size_t>(c.element) * rows, 0);
        c.indicators.assign(rows, 0);
        if (!SQL_SUCCEEDED(SQLBindCol(s.select, static_cast<SQLUSMALLINT>(i + 1), c.c_type, c.data.data(), c.element,
                                      c.indicators.data()))) {
            fail(s, "SQLBindCol", SQL_HANDLE_STMT, s.select);
            end_reading(s);
            return -1;
        }
    }
    s.rows_fetched = s.next_row = 0;
    s.at_end = false;
    return columns;
}

// Length in bytes of a UTF-16 text up to its zero unit. It moves two bytes at a time, so a zero
// byte inside a unit such as 'A' (41 00) does not end the text, and it never reads past
// limit_bytes.
size_t wide_length(const unsigned char *p, size_t limit_bytes) {
    size_t n = 0;
    while (n + 1 < limit_bytes && (p[n] != 0 || p[n + 1] != 0)) n += 2;
    return n;
}

// Hands one buffered row to the engine and fetches the next block when the buffer is used up.
// Returns 0 for a row, -1 at the end of the data and -2 on an error.
int rd_data(State &s) {
    if (s.select == SQL_NULL_HSTMT) return -2;
    if (s.next_row >= s.rows_fetched) {
        // The end is remembered, so repeated calls after the last row do not fetch again.
        if (s.at_end) return -1;
        // Cleared first, so that a count left from the block before cannot be mistaken for a new
        // one.
        s.rows_fetched = 0;
        const SQLRETURN rc = SQLFetch(s.select);
        if (rc == SQL_NO_DATA) {
            s.at_end = true;
            return -1;
        }
        if (!SQL_SUCCEEDED(rc)) {
            fail(s, "SQLFetch", SQL_HANDLE_STMT, s.select);
            return -2;
        }
        if (s.rows_fetched == 0) s.rows_fetched = 1;  // a driver that leaves the count alone
        // Keeps the row index inside the arrays whatever count the driver reports.
        if (s.rows_fetched > s.rows_per_fetch) s.rows_fetched = s.rows_per_fetch;
        s.next_row = 0;
    }
    const KR_DriverServices &sv = services(s.context);
    void *env = s.context->environment;
    // The row is used up before its values are handed over; the next call goes on with the
    // following one.
    const SQLULEN row = s.next_row++;
    for (InputColumn &c : s.in) {
        const SQLLEN indicator = c.indicators[row];
        const unsigned char *p = c.data.data() + static_cast<size_t>(c.element) * row;
        // For a NULL the data bytes are not defined by ODBC, so they are not looked at.
        if (indicator == SQL_NULL_DATA) {
            sv.set_missing(env, c.ref);
            continue;
        }
        switch (c.c_type) {
            case SQL_C_DOUBLE: {
                double x;
                // The array is plain bytes, so values are copied out instead of being read through
                // a cast pointer.
                std::memcpy(&x, p, sizeof x);
                sv.set_number(env, c.ref, x);
                break;
            }
            case SQL_C_TYPE_DATE: {
                SQL_DATE_STRUCT d;
                std::memcpy(&d, p, sizeof d);
                sv.set_number(env, c.ref, serial_of(d.year, d.month, d.day));
                break;
            }
            case SQL_C_TYPE_TIME: {
                SQL_TIME_STRUCT t;
                std::memcpy(&t, p, sizeof t);
                // A time is a fraction of a day: 06:00:00 is 21600 / 86400 = 0.25.
                sv.set_number(env, c.ref, (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0);
                break;
            }
            case SQL_C_TYPE_TIMESTAMP: {
                SQL_TIMESTAMP_STRUCT t;
                std::memcpy(&t, p, sizeof t);
                // The fraction field counts billionths of a second.
                const double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.fraction / 1e9;
                // Before 1899-12-30 the engine's day value carries the time of day with the sign
                // of the whole value (1899-12-29 06:00 is -1.25).
                const double day = serial_of(t.year, t.month, t.day);
                sv.set_number(env, c.ref, day >= 0 ? day + seconds / 86400.0 : day - seconds / 86400.0);
                break;
            }
            default: {
                // The bytes the driver wrote: the indicator when it fits, else up to the terminator.
                const size_t room = static_cast<size_t>(c.element) - 2;
                size_t bytes = indicator == SQL_NO_TOTAL || indicator < 0 || static_cast<size_t>(indicator) > room
                                   ? wide_length(p, room + 2)
                                   : static_cast<size_t>(indicator);
                // Clearing the lowest bit keeps the byte count to whole UTF-16 units.
                sv.set_text(env, c.ref, p, bytes & ~size_t{1});
                break;
            }
        }
    }
    return 0;
}

// Reads the rows again from the first: the statement runs once more over the same bound arrays.
int restart(State &s) {
    if (s.select == SQL_NULL_HSTMT) return -1;
    // SQL_CLOSE drops the cursor but keeps the column bindings and the row array settings, so the
    // arrays from read_dict can be filled again without binding.
    SQLFreeStmt(s.select, SQL_CLOSE);
    log_line(s, 2, "SQLExecDirectW SELECT (again)");
    std::u16string w = wide(s.select_text);
    if (!SQL_SUCCEEDED(SQLExecDirectW(s.select, sqlw(w), SQL_NTS))) {
        fail(s, "SQLExecDirectW", SQL_HANDLE_STMT, s.select);
        return -1;
    }
    // Forgets the rows still buffered from the earlier run; the next rd_data starts with a fetch.
    s.rows_fetched = s.next_row = 0;
    s.at_end = false;
    return 0;
}

// Returns 1 on success and 0 on failure, unlike the other routines here, which use negative
// numbers for errors.
int open_db(State &s) {
    if (!connect(s)) return 0;
    const std::string exec = text_or_empty(parameter(s, 10));
    // The caller's statement runs before the tables are listed, so a table it creates is in the
    // list.
    if (!exec.empty() && !execute_text(s, exec)) return 0;
    std::vector<std::pair<TableEntry, int>> found;
    if (!list_tables(s, &found)) return 0;
    const KR_DriverServices &sv = services(s.context);
    for (const auto &[t, type] : found) {
        if (sv.add_table(s.context->environment, s.context->side, t.name.c_str(), t.qualified.c_str(), type) != 0) {
            fail_text(s, "Out of memory while listing the tables");
            return 0;
        }
        // Kept here as well as in the engine, so that read_dict can find the quoted name with its
        // schema.
        s.tables.push_back(t);
    }
    sv.set_kind_word(s.context->environment, s.context->side, static_cast<int32_t>(s.identifier_case));
    return 1;
}

// ---- Writing --------------------------------------------------------------------------------

std::string column_type(const State &s, const KR_DriverVariable &v) {
    switch (v.type) {
        case KR_DRV_STRING: {
            // SQL does not accept a text column of length 0, so the least width is 1.
            const int32_t width = v.width > 0 ? v.width : 1;
            return std::string(s.options.varchar_over_char ? "VARCHAR(" : "CHAR(") + std::to_string(width) + ")";
        }
        case KR_DRV_BYTE:
        case KR_DRV_INT:
        // The integer types become INTEGER when decimals is 0 or 255; with a real number of
        // decimals the column needs DOUBLE PRECISION to keep them.
        case KR_DRV_LONG: return v.decimals == 0 || v.decimals == 255 ? "INTEGER" : "DOUBLE PRECISION";
        case KR_DRV_DATE: return s.options.use_datetime ? "TIMESTAMP" : "DATE";
        case KR_DRV_TIME: return "TIME";
        case KR_DRV_DATETIME: return "TIMESTAMP";
        default: return "DOUBLE PRECISION";
    }
}

// The result says whether the question could be answered, and *exists holds the answer; a source
// that cannot be listed must not be taken for one without the table.
bool table_exists(State &s, const std::string &table, bool *exists) {
    std::vector<std::pair<TableEntry, int>> found;
    if (!list_tables(s, &found)) return false;
    *exists = false;
    for (const auto &entry : found)
        if (names_equal(s, entry.first.name, table)) *exists = true;
    return true;
}

int wdict(State &s) {
    const KR_DriverServices &sv = services(s.context);
    void *env = s.context->environment;
    // Rolls back a write that was never closed before a new one starts.
    end_writing(s, false);
    const char *table_name = sv.output_table(env);
    if (table_name == nullptr || table_name[0] == '\0') {
        fail_text(s, "No output table is named: set the table parameter of the output");
        return -1;
    }
    // Copied into a string of its own because further service calls follow before its last use.
    const std::string table = table_name;
    if (s.context->format_id == 23 || s.context->format_id == 58) {
        fail_text(s, "Access files cannot be written; write the table to an ODBC data source instead");
        return -1;
    }
    if (!connect(s)) return -1;
    // Runs while autocommit is still on, so a rollback of the transfer does not undo the caller's
    // statement.
    const std::string exec = text_or_empty(parameter(s, 10));
    if (!exec.empty() && !execute_text(s, exec)) return -1;
    bool exists = false;
    if (!table_exists(s, table, &exists)) return -1;
    // An existing table is written to only on request; CREATE TABLE is skipped for it further
    // down, and the INSERT names the columns.
    if (exists && !s.options.table_append) {
        fail_text(s, "The table " + table + " already exists in the data source; set db-table-append to Y to add the "
                                            "records to it");
        return -1;
    }

    const int n = sv.variable_count(env);
    if (n < 1) {
        fail_text(s, "No variables to write");
        return -1;
    }
    s.null_strings = s.options.null_strings != 0;
    std::string create = "CREATE TABLE " + quote_identifier(table, s.quote) + " (";
    std::string insert = "INSERT INTO " + quote_identifier(table, s.quote) + " (";
    std::string marks;
    // Sized in one step before any binding, since &c.indicator is given to the driver and must not
    // move.
    s.out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        KR_DriverVariable v{};
        if (sv.variable_at(env, i, &v) != 0) {
            fail_text(s, "The dictionary cannot be read");
            return -1;
        }
        const std::string q = quote_identifier(v.name != nullptr ? v.name : "", s.quote);
        if (i > 0) {
            create += ", ";
            insert += ", ";
            marks += ", ";
        }
        create += q + " " + column_type(s, v);
        insert += q;
        // One marker per column, in the order of s.out; element i is later bound as parameter i +
        // 1.
        marks += "?";
        OutputColumn &c = s.out[static_cast<size_t>(i)];
        c.type = v.type;
        c.ref = v.ref;
        switch (v.type) {
            case KR_DRV_STRING:
                // wide_text tells whether the engine hands over UTF-16 or bytes; the bound type
                // has to match what get_text delivers in wcase.
                c.c_type = s.context->wide_text ? SQL_C_WCHAR : SQL_C_CHAR;
                // A UTF-8 width of w bytes needs at most w UTF-16 units; the terminator follows.
                c.capacity = (static_cast<SQLLEN>(v.width > 0 ? v.width : 1) + 1) * 2;
                break;
            case KR_DRV_DATE:
                c.c_type = s.options.use_datetime ? SQL_C_TYPE_TIMESTAMP : SQL_C_TYPE_DATE;
                c.capacity = s.options.use_datetime ? sizeof(SQL_TIMESTAMP_STRUCT) : sizeof(SQL_DATE_STRUCT);
                break;
            case KR_DRV_TIME:
                c.c_type = SQL_C_TYPE_TIME;
                c.capacity = sizeof(SQL_TIME_STRUCT);
                break;
            case KR_DRV_DATETIME:
                c.c_type = SQL_C_TYPE_TIMESTAMP;
                c.capacity = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            default:
                c.c_type = SQL_C_DOUBLE;
                c.capacity = sizeof(double);
                break;
        }
        // The zeros matter little for values, but the allocation does: its address is what gets
        // bound.
        c.data.assign(static_cast<size_t>(c.capacity), 0);
    }
    create += ")";
    insert += ") VALUES (" + marks + ")";

    // One transaction from the table's creation to the last row: a failed transfer leaves no
    // table and no rows behind.
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                          0))) {
        fail(s, "SQLSetConnectAttrW", SQL_HANDLE_DBC, s.dbc);
        return -1;
    }
    // Set as soon as autocommit is off, so that end_writing knows there is something to roll back.
    s.in_transaction = true;
    if (!exists) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        if (!new_statement(s, h)) return -1;
        log_line(s, 2, "SQLExecDirectW CREATE TABLE");
        std::u16string w = wide(create);
        const bool ok = SQL_SUCCEEDED(SQLExecDirectW(h, sqlw(w), SQL_NTS));
        if (!ok) fail(s, "SQLExecDirectW", SQL_HANDLE_STMT, h);
        free_statement(h);
        if (!ok) {
            end_writing(s, false);
            return -1;
        }
    }
    if (!new_statement(s, s.insert)) {
        end_writing(s, false);
        return -1;
    }
    log_line(s, 2, "SQLPrepareW INSERT");
    // Prepared once here; wcase then only refills the buffers and executes.
    std::u16string w = wide(insert);
    if (!SQL_SUCCEEDED(SQLPrepareW(s.insert, sqlw(w), SQL_NTS))) {
        fail(s, "SQLPrepareW", SQL_HANDLE_STMT, s.insert);
        end_writing(s, false);
        return -1;
    }
    for (size_t i = 0; i < s.out.size(); ++i) {
        OutputColumn &c = s.out[i];
        SQLSMALLINT sql_type = SQL_DOUBLE;
        SQLULEN size = 15;
        SQLSMALLINT digits = 0;
        // Sizes follow the printed forms: 10 for yyyy-mm-dd, 8 for hh:mm:ss, and 23 with 3 digits
        // for a timestamp with milliseconds. For wide text the size is in units, half the byte
        // capacity.
        switch (c.c_type) {
            case SQL_C_WCHAR: sql_type = SQL_WVARCHAR; size = static_cast<SQLULEN>(c.capacity / 2); break;
            case SQL_C_CHAR: sql_type = SQL_VARCHAR; size = static_cast<SQLULEN>(c.capacity); break;
            case SQL_C_TYPE_DATE: sql_type = SQL_TYPE_DATE; size = 10; break;
            case SQL_C_TYPE_TIME: sql_type = SQL_TYPE_TIME; size = 8; break;
            case SQL_C_TYPE_TIMESTAMP: sql_type = SQL_TYPE_TIMESTAMP; size = 23; digits = 3; break;
            default: break;
        }
        // The driver reads data and indicator at each SQLExecute and not here, which is why wcase
        // can store new values without binding again.
        if (!SQL_SUCCEEDED(SQLBindParameter(s.insert, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c.c_type,
                                            sql_type, size, digits, c.data.data(), c.capacity, &c.indicator))) {
            fail(s, "SQLBindParameter", SQL_HANDLE_STMT, s.insert);
            end_writing(s, false);
            return -1;
        }
    }
    return 0;
}

// Turns an engine day value into the date, time or timestamp structure the column is bound to.
// -1.25 has the whole day -1, which is 1899-12-29, and 0.25 of a day after its midnight, which is
// 06:00; this undoes what rd_data does for timestamps.
void put_timestamp(OutputColumn &c, double serial) {
    int year = 0;
    unsigned month = 0, day = 0;
    // The day is the whole part of the engine's day value; the fraction counts forward from its
    // midnight whatever the sign.
    const double whole_day = std::trunc(serial);
    civil_of(whole_day, &year, &month, &day);
    // Rounded to milliseconds first, so that a fraction stored slightly short of a full second
    // does not lose that second when the value is cut to whole.
    double seconds = std::round(std::fabs(serial - whole_day) * 86400.0 * 1000.0) / 1000.0;
    // Rounding can reach midnight of the next day, while the date is already fixed; the time then
    // stays at the last millisecond of its day.
    if (seconds >= 86400.0) seconds = 86399.999;
    const auto whole = static_cast<unsigned>(seconds);
    if (c.c_type == SQL_C_TYPE_DATE) {
        SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month), static_cast<SQLUSMALLINT>(day)};
        std::memcpy(c.data.data(), &d, sizeof d);
        c.indicator = sizeof d;
    } else if (c.c_type == SQL_C_TYPE_TIME) {
        SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(whole / 3600), static_cast<SQLUSMALLINT>(whole / 60 % 60),
                          static_cast<SQLUSMALLINT>(whole % 60)};
        std::memcpy(c.data.data(), &t, sizeof t);
        c.indicator = sizeof t;
    } else {
        SQL_TIMESTAMP_STRUCT t{};
        t.year = static_cast<SQLSMALLINT>(year);
        t.month = static_cast<SQLUSMALLINT>(month);
        t.day = static_cast<SQLUSMALLINT>(day);
        t.hour = static_cast<SQLUSMALLINT>(whole / 3600);
        t.minute = static_cast<SQLUSMALLINT>(whole / 60 % 60);
        t.second = static_cast<SQLUSMALLINT>(whole % 60);
        // Milliseconds are converted to the billionths ODBC expects: 0.125 s gives 125 and then
        // 125000000.
        t.fraction = static_cast<SQLUINTEGER>(std::lround((seconds - whole) * 1000.0)) * 1000000u;
        std::memcpy(c.data.data(), &t, sizeof t);
        c.indicator = sizeof t;
    }
}

// Fills each bound buffer from the current record and executes the INSERT once. A failure is
// reported as -1 and leaves the transaction open; closew or end_writing settles it.
int wcase(State &s) {
    if (s.insert == SQL_NULL_HSTMT) return -1;
    const KR_DriverServices &sv = services(s.context);
    void *env = s.context->environment;
    for (OutputColumn &c : s.out) {
        if (c.type == KR_DRV_STRING) {
            const void *text = nullptr;
            size_t bytes = 0;
            if (sv.get_text(env, c.ref, &text, &bytes) != 0 || bytes == 0) {
                // A missing or empty string: NULL when odbc-null-strings asks for it.
                if (s.null_strings) {
                    c.indicator = SQL_NULL_DATA;
                } else {
                    // Four bytes always fit, as the smallest text capacity is (1 + 1) * 2.
                    std::memset(c.data.data(), 0, 4);
                    c.indicator = 0;
                }
                continue;
            }
            const size_t unit = c.c_type == SQL_C_WCHAR ? 2 : 1;
            // Two bytes are kept back for the terminator: a width of 10 has a capacity of 22, so
            // at most 20 bytes are copied and longer values are cut.
            size_t n = bytes < static_cast<size_t>(c.capacity) - 2 ? bytes : static_cast<size_t>(c.capacity) - 2;
            // Drops an odd last byte of UTF-16 text; for byte strings the unit is 1 and nothing
            // changes.
            n -= n % unit;
            std::memcpy(c.data.data(), text, n);
            c.data[n] = 0;
            c.data[n + 1] = 0;
            c.indicator = static_cast<SQLLEN>(n);
            continue;
        }
        double x = 0;
        // Missing numbers, infinities and NaN are written as NULL.
        if (sv.get_number(env, c.ref, &x) != 0 || !std::isfinite(x)) {
            c.indicator = SQL_NULL_DATA;
            continue;
        }
        if (c.c_type == SQL_C_DOUBLE) {
            std::memcpy(c.data.data(), &x, sizeof x);
            c.indicator = sizeof x;
        } else {
            put_timestamp(c, x);
        }
    }
    const SQLRETURN rc = SQLExecute(s.insert);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        fail(s, "SQLExecute", SQL_HANDLE_STMT, s.insert);
        return -1;
    }
    return 0;
}

int closew(State &s) {
    // Without a transaction, as when wdict stopped early or was never called, there is only the
    // statement to clean up and the call succeeds.
    if (!s.in_transaction) {
        free_statement(s.insert);
        s.out.clear();
        return 0;
    }
    free_statement(s.insert);
    s.out.clear();
    // The engine sets failed on the context when the transfer went wrong, and that alone decides
    // between commit and rollback.
    const bool commit = s.context->failed == 0;
    log_line(s, 2, "SQLEndTran %s", commit ? "COMMIT" : "ROLLBACK");
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, s.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    int result = 0;
    if (!SQL_SUCCEEDED(rc)) {
        fail(s, "SQLEndTran", SQL_HANDLE_DBC, s.dbc);
        // After a refused commit the transaction is still open, so it is rolled back before
        // autocommit is switched on again. The message was taken before this call, which would
        // replace the diagnostics.
        SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK);
        result = -1;
    }
    SQLSetConnectAttrW(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    s.in_transaction = false;
    return result;
}

// Needs only the environment, so sources can be listed before any connection is made. Returns how
// many the engine accepted, or -1 without an environment.
int data_sources(State &s, int side) {
    if (!make_environment(s)) return -1;
    const KR_DriverServices &sv = services(s.context);
    int count = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1] = {};
        SQLWCHAR description[512] = {};
        SQLSMALLINT name_length = 0, description_length = 0;
        const SQLRETURN rc = SQLDataSourcesW(s.env, direction, name, SQL_MAX_DSN_LENGTH, &name_length, description,
                                             511, &description_length);
        // The end of the list and an error both stop the walk, and what was found so far is kept.
        if (!SQL_SUCCEEDED(rc)) break;
        direction = SQL_FETCH_NEXT;
        const std::string n = wide_to_utf8(name, name_length < SQL_MAX_DSN_LENGTH ? name_length : SQL_MAX_DSN_LENGTH);
        const std::string d = wide_to_utf8(description, description_length < 511 ? description_length : 511);
        if (sv.add_source(s.context->environment, side, n.c_str(), d.c_str()) != 0) break;
        ++count;
    }
    return count;
}

}  // namespace
}  // namespace krodbc

using krodbc::State;
using krodbc::state_of;

// Gives the functions plain C names and makes them visible in the shared library, so the engine
// can look them up by name.
#define KRODBC_EXPORT extern "C" __attribute__((visibility("default")))

KRODBC_EXPORT int open_db(KR_DriverContext *c) {
    State *s = state_of(c);
    return s != nullptr ? krodbc::open_db(*s) : 0;
}

KRODBC_EXPORT int read_dict(KR_DriverContext *c) {
    State *s = state_of(c);
    return s != nullptr ? krodbc::read_dict(*s) : -1;
}

// Called for each row, so it takes the existing state directly and skips the checks and the
// options refresh of state_of. Without an earlier open there is no state, and the result is -2.
KRODBC_EXPORT int rd_data(KR_DriverContext *c) {
    auto *s = c != nullptr ? static_cast<State *>(c->driver_data) : nullptr;
    return s != nullptr ? krodbc::rd_data(*s) : -2;
}

// Ends the read but keeps the connection, so another table can be read without a new open_db.
KRODBC_EXPORT int closer(KR_DriverContext *c) {
    if (State *s = state_of(c)) krodbc::end_reading(*s);
    return 0;
}

KRODBC_EXPORT int wdict(KR_DriverContext *c) {
    State *s = state_of(c);
    return s != nullptr ? krodbc::wdict(*s) : -1;
}

// Like rd_data, it goes straight to the state for speed per record and never creates one.
KRODBC_EXPORT int wcase(KR_DriverContext *c) {
    auto *s = c != nullptr ? static_cast<State *>(c->driver_data) : nullptr;
    return s != nullptr ? krodbc::wcase(*s) : -1;
}

KRODBC_EXPORT int closew(KR_DriverContext *c) {
    State *s = state_of(c);
    return s != nullptr ? krodbc::closew(*s) : -1;
}

KRODBC_EXPORT int get_data_sources(KR_DriverContext *c, int side) {
    State *s = state_of(c);
    return s != nullptr ? krodbc::data_sources(*s, side) : -1;
}

// One entry for several commands: 1 releases the state, 3 starts the rows again, and 2 and 127
// copy the name and version of the database system into argument, which must then have
// KR_DRIVER_INFO_TEXT_SIZE bytes. Unknown commands return -1.
KRODBC_EXPORT int do_something(KR_DriverContext *c, int command, void *argument, int number) {
    (void)number;
    if (c == nullptr) return -1;
    if (command == 1) {
        auto *s = static_cast<State *>(argument);
        // Only the state this context holds is released; a null or different pointer is ignored,
        // and clearing driver_data keeps a second call from freeing it twice.
        if (s != nullptr && s == c->driver_data) {
            krodbc::release(s);
            c->driver_data = nullptr;
        }
        return 0;
    }
    auto *s = static_cast<State *>(c->driver_data);
    // Handled before the test of argument, which a restart does not use.
    if (command == 3) return s != nullptr ? krodbc::restart(*s) : -1;
    if (s == nullptr || !s->connected || argument == nullptr) return -1;
    const std::string &text = command == 2 ? s->dbms_name : command == 127 ? s->dbms_version : std::string();
    if (command != 2 && command != 127) return -1;
    // A longer text is cut so that the terminator always fits.
    const size_t n = text.size() < KR_DRIVER_INFO_TEXT_SIZE - 1 ? text.size() : KR_DRIVER_INFO_TEXT_SIZE - 1;
    std::memcpy(argument, text.data(), n);
    static_cast<char *>(argument)[n] = '\0';
    return 0;
}
