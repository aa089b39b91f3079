#!/usr/bin/env python3
"""A PostgreSQL server on 127.0.0.1 that speaks just enough of the protocol for the connect tests.

It takes one connection on an ephemeral port, prints "port N" when it listens and "closed" when the
client has gone, and gives up by itself after a minute. Every login is accepted. The scenario
(first argument) says how it answers the statements:
  listener     answers nothing at all, not even the login
  silent       answers none
  ignores      answers every statement with success but keeps its date style "SQL, DMY"
  refuses      answers every statement with an error
  empty-error  answers every statement with an error that has no fields, so no text of its own
  empty-query  answers every statement as an empty one, with no result and no text
  switches     starts with the date style "ISO, MDY", takes SET statements, and sends every row of a
               SELECT after switching to "SQL, DMY"
  keeps-latin1 starts with the pinned styles; a statement that names client_encoding is taken
               with the encoding "LATIN1" reported, whatever it asks for; an INSERT returns id 7
"""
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


def serve(conn, scenario):
    if scenario == "listener":
        while True:
            read_exactly(conn, 1)
    # SSL and GSS encryption requests are declined; then comes the start-up message.
    while True:
        length, code = struct.unpack("!ii", read_exactly(conn, 8))
        if code in (80877103, 80877104):
            conn.sendall(b"N")
            continue
        read_exactly(conn, length - 8)
        break
    style = "ISO, MDY" if scenario in ("switches", "keeps-latin1") else "SQL, DMY"
    startup = message(b"R", struct.pack("!i", 0))
    for name, value in (("server_version", "15.0"), ("server_encoding", "UTF8"), ("client_encoding", "UTF8"),
                        ("DateStyle", style), ("integer_datetimes", "on"), ("standard_conforming_strings", "on")):
        startup += parameter(name, value)
    startup += message(b"K", struct.pack("!ii", 4242, 1)) + message(b"Z", b"I")
    conn.sendall(startup)
    while True:
        kind = read_exactly(conn, 1)
        (length,) = struct.unpack("!i", read_exactly(conn, 4))
        body = read_exactly(conn, length - 4)
        if kind == b"X":
            return
        if kind != b"Q" or scenario == "silent":
            continue
        query = body.rstrip(b"\0").decode()
        statements = [s for s in query.split(";") if s.strip()]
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


def main():
    scenario = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print("port", listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        return
    with conn:
        try:
            serve(conn, scenario)
        except (EOFError, ConnectionError, socket.timeout):
            pass
    try:
        print("closed" if time.monotonic() < DEADLINE else "gave up", flush=True)
    except BrokenPipeError:
        pass  # the test has stopped listening


if __name__ == "__main__":
    main()
