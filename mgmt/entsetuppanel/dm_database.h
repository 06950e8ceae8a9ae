// The data manager's database, made through the ODBC driver manager (unixODBC): the database on
// the server, then the data manager's tables in it.
#pragma once

#include <string>

namespace vg::mgmt::entsetup {

// Connects with `connection` plus the user and password and creates `database` where the server
// keeps databases apart (a database engine that keeps each database in its own file, as SQLite,
// makes it at the table step). 0, or -1 with a message in `error`.
int createDmDatabase(const std::string& connection, const std::string& database,
                     const std::string& userId, const std::string& password, std::string& error);
// Connects with `connection` plus the user and password and creates the data manager's tables.
// `passThrough` 1 keeps tables that are there already; any other value makes a table that is
// there an error. 0, or -1 with a message in `error`.
int createDmTables(const std::string& connection, const std::string& userId,
                   const std::string& password, int passThrough, std::string& error);

}  // namespace vg::mgmt::entsetup
