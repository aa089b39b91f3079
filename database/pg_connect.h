// The PostgreSQL back end's connect: libpq's blocking connect made step by step (its options,
// timeouts and host list read as libpq reads them), with the session's output styles pinned.
// The back end's statements and the styles the session holds afterwards are pg_connection.cpp's.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "database/pg_handles.h"

// The pins. The readers rely on ISO dates and on float output that reads back exactly, and
// texts are escaped for UTF-8 and read by the server in it, whatever the role, the database or
// the server configuration say. The connect sends the date style and the float digits as server
// options after whatever options the connection has already (the later setting wins) and the
// encoding as libpq's client_encoding. Two things can still leave the session off its pins, so
// the connect checks what the server reports and sets the session straight with a statement
// where needed (no statement record, the failed-statement flag untouched): libpq sends
// PGDATESTYLE after the options, where it wins over the pinned date style, and options the layer
// cannot see (a service the connection string names) went without the pins. Later, a statement
// of the session's own may change a style; RESET and DISCARD go back to the session's defaults,
// which are not the pins when a statement set them, so all the pins are sent again: before a
// select, whose readers need them all, and before a write where the encoding is off, since a
// text escaped for UTF-8 and read by the server in another encoding stores other characters.
inline constexpr char kPinnedOptions[] = "-c DateStyle=ISO,MDY -c extra_float_digits=3";
inline constexpr char kPinnedEncoding[] = "UTF8";
// The options' two settings as a statement, for a session whose options the layer cannot see.
inline constexpr char kPinningStatement[] = "SET DateStyle = 'ISO, MDY'; SET extra_float_digits = 3";
// The date style alone, where PGDATESTYLE won over the options.
inline constexpr char kPinDateStyleStatement[] = "SET DateStyle = 'ISO, MDY'";
// All the pins, for a session whose styles a statement of its own changed.
inline constexpr char kRepinningStatement[] = "SET DateStyle = 'ISO, MDY'; SET extra_float_digits = 3; "
                                              "SET client_encoding = 'UTF8'";

// The first style the server reports that is not its pin, as `DateStyle "SQL, DMY", not "ISO,
// MDY"`; empty while all hold. extra_float_digits is not reported, so not checked.
std::string StyleOffPin(PGconn* conn);

// What a connect is given; empty texts are left to libpq's defaults (the environment, a
// service). A database name that is a connection string or URI is expanded, and the other
// arguments and the pins win over what it says.
struct PgLogin {
    const std::string& host;
    const std::string& port;
    const std::string& user;
    const std::string& password;
    const std::string& dbname;
};

// The connection, or null; and libpq's message, or the layer's where it found the session off
// its pins. The message may still show a password of the connection string (HideConnectSecrets).
struct PgConnected {
    PgConnHandle conn;
    std::string msg;
};

// Connects as libpq's blocking connect does, with the notice receiver in place before the server
// says anything, and pins the session's styles. Each host, and each address libpq moves on to,
// gets the connect timeout afresh (10 seconds where nothing gives one, so that a server that
// accepts connections but never answers does not hang the caller); a host that times out gives
// way to the next entry of the host list.
PgConnected ConnectPinned(const PgLogin& login, PQnoticeReceiver receiver, void* receiver_arg);
