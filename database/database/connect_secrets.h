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
// it cannot read them or refuses a value. A quoted text of the message is replaced whole by
// "********" where any piece of it (split at "," as libpq joins the items of a host or port list)
// was copied from a part of that string that holds a password, as libpq or a plain reading takes
// it (a URI's password, also with a raw "/" or "@" in it; the value of a password key, its name
// percent-encoded or not, and the words without "=" after it), or where it comes from that
// string and holds one of `passwords` as a word of its own. Everything else (hosts, ports, users,
// the server's words) stays as libpq wrote it; so does the whole message where neither reading
// finds a password in the string and none is given.
std::string HideConnectSecrets(std::string message, const std::string& dbname,
                               const std::vector<std::string>& passwords);
