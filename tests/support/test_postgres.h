// The PostgreSQL test server for the tests of the database layer and its users.
#pragma once

#include <memory>
#include <string>

#include "database/db_access.h"
#include "test_support.h"

namespace test_support {

// A handle on the test server with the test login; empty, with err set, when it cannot connect.
inline std::shared_ptr<DBAccess> ConnectTestPostgreSQL(quillet::Logger& logger, std::string* err) {
    const PgLogin login;
    return DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, login.dbname, logger, err);
}

// A value as a connection string holds it: in single quotes, with quotes and backslashes escaped.
inline std::string ConninfoQuoted(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// A value as a URI holds it: every byte but letters and digits percent-encoded.
inline std::string UriEncoded(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}  // namespace test_support
