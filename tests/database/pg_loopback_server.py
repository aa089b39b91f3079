#!/usr/bin/env python3
"""A PostgreSQL server on 127.0.0.1 that speaks just enough of the protocol for the connect tests.

It listens on an ephemeral port and prints "port N"; then it takes one connection for each scenario of
its first argument (a comma-separated list, in order), printing "closed" each time the client has gone,
and gives up by itself after a minute. Every login is accepted. A scenario says how it answers:
  listener     answers nothing at all, not even the login
  read-only    takes 1.5 s to answer the login, then reports a read-only session (as a standby does)
               and answers nothing more
  silent       answers none
  ignores      answers every statement with success but keeps its date style "SQL, DMY"
  refuses      answers every statement with an error
  empty-error  answers every statement with an error that has no fields, so no text of its own
  empty-query  answers every statement as an empty one, with no result and no text
  switches     starts with the date style "ISO, MDY", takes SET statements, and sends every row of a
               SELECT after switching to "SQL, DMY"
  keeps-latin1 starts with the pinned styles; a statement that names client_encoding is taken
               with the encoding "LATIN1" reported, whatever it asks for; an INSERT returns id 7
  copy-in, copy-out, copy-both
               starts with the date style "SQL, DMY" and answers every statement by starting a COPY
               (CopyInResponse, CopyOutResponse or CopyBothResponse), which it never ends
  cuts-after   a proxy to the PostgreSQL server at 127.0.0.1:5432 (it declines encryption itself, so
               that it sees the messages): it passes everything on until the client sends a statement
               that holds the text of the second argument; that statement reaches the server, and
               once the server has answered it, the proxy closes both connections without passing
               the answer on
"""
import select
import socket
import struct
import sys
import time

DEADLINE = time.monotonic() + 60


def message(kind, body=b""):
    return kind + struct.pack("!i", len(body) + 4) + body


def cstr(text):
    return text.encode() + b"\0"


def parameter(name, value):
    return message(b"S", cstr(name) + cstr(value))


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        conn.settimeout(max(0.1, DEADLINE - time.monotonic()))
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_startup(conn):
    """Declines SSL and GSS encryption requests and returns the start-up message."""
    while True:
        head = read_exactly(conn, 8)
        length, code = struct.unpack("!ii", head)
        if code in (80877103, 80877104):
            conn.sendall(b"N")
            continue
        return head + read_exactly(conn, length - 8)


def read_message(conn):
    kind = read_exactly(conn, 1)
    (length,) = struct.unpack("!i", read_exactly(conn, 4))
    return kind, read_exactly(conn, length - 4)


def serve(conn, scenario, argument):
    if scenario == "listener":
        while True:
            read_exactly(conn, 1)
    if scenario == "cuts-after":
        proxy(conn, read_startup(conn), argument)
        return
    read_startup(conn)
    if scenario == "read-only":
        time.sleep(1.5)
    style = "ISO, MDY" if scenario in ("switches", "keeps-latin1") else "SQL, DMY"
    copy_response = {"copy-in": b"G", "copy-out": b"H", "copy-both": b"W"}.get(scenario)
    startup = message(b"R", struct.pack("!i", 0))
    parameters = [("server_version", "15.0"), ("server_encoding", "UTF8"), ("client_encoding", "UTF8"),
                  ("DateStyle", style), ("integer_datetimes", "on"), ("standard_conforming_strings", "on")]
    if scenario == "read-only":
        parameters += [("default_transaction_read_only", "on"), ("in_hot_standby", "on")]
    for name, value in parameters:
        startup += parameter(name, value)
    startup += message(b"K", struct.pack("!ii", 4242, 1)) + message(b"Z", b"I")
    conn.sendall(startup)
    while True:
        kind, body = read_message(conn)
        if kind == b"X":
            return
        if kind != b"Q" or scenario in ("silent", "read-only"):
            continue
        query = body.rstrip(b"\0").decode()
        statements = [s for s in query.split(";") if s.strip()]
        if copy_response is not None:
            # Text format, no columns; the COPY is never ended.
            conn.sendall(message(copy_response, struct.pack("!bh", 0, 0)))
            continue
        reply = b""
        if scenario == "refuses":
            reply += message(b"E", b"SERROR\0VERROR\0C42501\0Mpermission denied to set parameter \"DateStyle\"\0\0")
        elif scenario == "empty-error":
            reply += message(b"E", b"\0")
        elif scenario == "empty-query":
            reply += message(b"I")
        elif scenario == "keeps-latin1" and query.lstrip().upper().startswith("INSERT"):
            description = struct.pack("!h", 1) + cstr("id") + struct.pack("!ihihih", 0, 0, 20, 8, -1, 0)
            row = struct.pack("!h", 1) + struct.pack("!i", 1) + b"7"
            reply += message(b"T", description) + message(b"D", row) + message(b"C", cstr("INSERT 0 1"))
        elif scenario == "keeps-latin1" and "client_encoding" in query:
            reply += parameter("client_encoding", "LATIN1")
            reply += b"".join(message(b"C", cstr("SET")) for _ in statements)
        elif scenario == "switches" and query.lstrip().upper().startswith("SELECT"):
            columns = (("id", 20), ("day", 1082))
            description = struct.pack("!h", len(columns))
            for name, oid in columns:
                description += cstr(name) + struct.pack("!ihihih", 0, 0, oid, 8, -1, 0)
            row = struct.pack("!h", 2)
            for value in (b"1", b"31/07/2022"):
                row += struct.pack("!i", len(value)) + value
            reply += message(b"T", description) + parameter("DateStyle", "SQL, DMY") + message(b"D", row)
            reply += message(b"C", cstr("SELECT 1"))
        else:
            for statement in statements:
                if scenario == "switches" and "DateStyle" in statement:
                    reply += parameter("DateStyle", "ISO, MDY")
                reply += message(b"C", cstr("SET"))
        conn.sendall(reply + message(b"Z", b"I"))


def proxy(client, startup, marker):
    """Relays between the client and the real server until the statement holding marker has been
    answered; the answer is not passed on."""
    server = socket.create_connection(("127.0.0.1", 5432), timeout=10)
    with server:
        server.sendall(startup)
        from_client = b""  # what the client sent after the start-up, not yet passed on
        from_server = b""
        cutting = False
        while time.monotonic() < DEADLINE:
            ready, _, _ = select.select([client, server], [], [], 0.5)
            if client in ready and not cutting:
                data = client.recv(65536)
                if not data:
                    return
                from_client += data
                # Whole messages only, so that the one holding the marker is seen whole.
                while len(from_client) >= 5:
                    (length,) = struct.unpack("!i", from_client[1:5])
                    if len(from_client) < 1 + length:
                        break
                    whole, from_client = from_client[:1 + length], from_client[1 + length:]
                    if whole[:1] == b"Q" and marker.encode() in whole:
                        cutting = True
                    server.sendall(whole)
            if server in ready:
                data = server.recv(65536)
                if not data:
                    return
                if not cutting:
                    client.sendall(data)
                    continue
                # Held back until the server has answered the statement (ReadyForQuery).
                from_server += data
                while len(from_server) >= 5:
                    (length,) = struct.unpack("!i", from_server[1:5])
                    if len(from_server) < 1 + length:
                        break
                    kind, from_server = from_server[:1], from_server[1 + length:]
                    if kind == b"Z":
                        client.shutdown(socket.SHUT_RDWR)
                        return


def main():
    scenarios = sys.argv[1].split(",")
    argument = sys.argv[2] if len(sys.argv) > 2 else ""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(len(scenarios))
    listener.settimeout(30)
    print("port", listener.getsockname()[1], flush=True)
    for scenario in scenarios:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        with conn:
            try:
                serve(conn, scenario, argument)
            except (EOFError, ConnectionError, socket.timeout):
                pass
        try:
            print("closed" if time.monotonic() < DEADLINE else "gave up", flush=True)
        except BrokenPipeError:
            pass  # the test has stopped listening


if __name__ == "__main__":
    main()
