// The passwords a PostgreSQL connect may show in its messages, and the messages without them.
#pragma once

#include <string>
#include <vector>

// Whether libpq reads a database name as a connection URI.
bool IsConnectionUri(const std::string& dbname);
// Whether libpq reads a database name as a connection string: it holds "=" or is a URI.
bool IsConnectionString(const std::string& dbname);

// libpq never echoes a password it was given on its own (the argument, PGPASSWORD); it echoes
// parts of the connection string or URI given as the database name, inside double quotes, when
// it cannot read them. A quoted text of the message that comes from that string and holds a
// password (written as one there, or one of `passwords` as a word of its own) is replaced whole
// by "********"; everything else (hosts, ports, users, the server's words) stays as libpq wrote it.
std::string HideConnectSecrets(std::string message, const std::string& dbname,
                               const std::vector<std::string>& passwords);
