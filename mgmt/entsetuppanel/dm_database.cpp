// The data manager's database through unixODBC.
#include "mgmt/entsetuppanel/dm_database.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace vg::mgmt::entsetup {

namespace {

// Each entry pairs by index with kTableNames below, which createDmTables uses to test whether the
// table exists. A new table needs an entry at the same position in both arrays.
constexpr const char* kTables[] = {
    "CREATE TABLE DM_Folder (FolderID INTEGER NOT NULL PRIMARY KEY, ParentID INTEGER NOT NULL, "
    "Name VARCHAR(255) NOT NULL)",
    "CREATE TABLE DM_Entity (GUID VARCHAR(64) NOT NULL PRIMARY KEY, Name VARCHAR(255) NOT NULL, "
    "HostID VARCHAR(1024) NOT NULL, FolderID INTEGER NOT NULL, ProductID VARCHAR(64), Status "
    "INTEGER)",
    "CREATE TABLE DM_Command (TrackingID VARCHAR(64) NOT NULL PRIMARY KEY, GUID VARCHAR(64) NOT "
    "NULL, "
    "Command INTEGER NOT NULL, Issued VARCHAR(32) NOT NULL, Result INTEGER)",
};
constexpr const char* kTableNames[] = {"DM_Folder", "DM_Entity", "DM_Command"};

// A braced ODBC attribute value ("}" doubled), so a password cannot end the attribute.
std::string braced(const std::string& text) {
  std::string out = "{";
  for (char c : text) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// Reads the handle's records from number 1 until the driver has no more, one message per line. The
// result is empty if there are none. Call it before the handle is freed or used again, since
// either discards the records.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  SQLCHAR state[6];
  SQLCHAR message[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1; SQL_SUCCEEDED(
           SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length));
       ++record)
    text += (text.empty() ? "" : "\n") + std::string(reinterpret_cast<const char*>(message));
  return text;
}

// One connection to the server, freed with its handles.
class Connection {
 public:
  Connection(const std::string& connection, const std::string& userId, const std::string& password,
             std::string& error) {
    // The order is fixed by ODBC: the version must be set on the environment before a connection
    // handle can be allocated from it. If one step fails, the later ones are skipped.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_environment)) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(
            m_environment, SQL_ATTR_ODBC_VERSION,
            reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(SQL_OV_ODBC3)), 0)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_environment, &m_connection))) {
      error = "The ODBC driver manager cannot be used.";
      return;
    }
    // User and password are added as braced attributes, so a ";" in them stays part of the value.
    // SQL_DRIVER_NOPROMPT makes the driver fail rather than open a dialog when something is
    // missing.
    std::string text = connection + ";UID=" + braced(userId) + ";PWD=" + braced(password);
    SQLSMALLINT length = 0;
    const SQLRETURN result =
        SQLDriverConnect(m_connection, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                         nullptr, 0, &length, SQL_DRIVER_NOPROMPT);
    // The password is not kept in memory longer than needed.
    std::fill(text.begin(), text.end(), '\0');
    // The constructor does not throw for a failed connection: it fills `error`, and callers must
    // test connected() before using the object. The fixed text covers a driver that gives no
    // message.
    if (!SQL_SUCCEEDED(result)) {
      error = diagnostics(SQL_HANDLE_DBC, m_connection);
      if (error.empty()) error = "Cannot connect to the database server.";
      return;
    }
    m_connected = true;
  }
  // Releases in the reverse order of setup, as ODBC requires, and copes with a constructor that
  // stopped early: unset handles are skipped, and only an open connection is disconnected.
  ~Connection() {
    if (m_connected) SQLDisconnect(m_connection);
    if (m_connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, m_connection);
    if (m_environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, m_environment);
  }
  // A copy would free the same handles twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return m_connected; }
  // Empty when the driver does not answer; createDmDatabase then treats the server as one that
  // needs CREATE DATABASE.
  std::string dbmsName() const {
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(m_connection, SQL_DBMS_NAME, name, sizeof name, &length)))
      return {};
    return reinterpret_cast<const char*>(name);
  }
  bool execute(const std::string& statement, std::string& error) {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_connection, &handle))) {
      error = diagnostics(SQL_HANDLE_DBC, m_connection);
      return false;
    }
    std::string text = statement;
    const bool done =
        SQL_SUCCEEDED(SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS));
    // The messages belong to the statement handle, so they are read before it is freed.
    if (!done) error = diagnostics(SQL_HANDLE_STMT, handle);
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
    return done;
  }
  // Asks the driver's catalogue for tables of this name in any catalogue or schema; one fetched
  // row is enough. A failed call also gives false, so createDmTables goes on to the CREATE
  // statement and reports that error.
  bool hasTable(const char* name) {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_connection, &handle))) return false;
    std::string table = name;
    std::string kind = "TABLE";
    bool found = SQL_SUCCEEDED(SQLTables(handle, nullptr, 0, nullptr, 0,
                                         reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(kind.data()), SQL_NTS)) &&
                 SQL_SUCCEEDED(SQLFetch(handle));
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
    return found;
  }

 private:
  SQLHENV m_environment = SQL_NULL_HENV;
  SQLHDBC m_connection = SQL_NULL_HDBC;
  bool m_connected = false;
};

// A database name as a quoted identifier: letters, digits and "_" only.
bool plainIdentifier(const std::string& name) {
  // The name is put straight into the CREATE DATABASE text, so quotes, blanks and ";" must not get
  // through: "dm_data1" passes, "dm-data" does not. The cast is needed because isalnum is
  // undefined for negative char values.
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

}  // namespace

int createDmDatabase(const std::string& connection, const std::string& database,
                     const std::string& userId, const std::string& password, std::string& error) {
  Connection server(connection, userId, password, error);
  if (!server.connected()) return -1;
  // Returns before the name is checked, so `database` is not used for SQLite.
  if (server.dbmsName() == "SQLite") return 0;  // the database is its file, made when first opened
  if (!plainIdentifier(database)) {
    error = "Invalid database name.";
    return -1;
  }
  return server.execute("CREATE DATABASE \"" + database + "\"", error) ? 0 : -1;
}

int createDmTables(const std::string& connection, const std::string& userId,
                   const std::string& password, int passThrough, std::string& error) {
  Connection server(connection, userId, password, error);
  if (!server.connected()) return -1;
  // With passThrough 1 existing tables are kept and only missing ones are created. Otherwise an
  // existing table makes its CREATE fail and ends the loop with -1. Under ODBC's default
  // autocommit, tables made before a failure stay, so a later run with passThrough 1 can add the
  // rest.
  for (std::size_t i = 0; i < std::size(kTables); ++i) {
    if (passThrough == 1 && server.hasTable(kTableNames[i])) continue;
    if (!server.execute(kTables[i], error)) return -1;
  }
  return 0;
}

}  // namespace vg::mgmt::entsetup
