// Servers on loopback for the PostgreSQL connect and session tests: the scenarios of
// pg_loopback_server.py (PG_LOOPBACK_SERVER names the script), and a listener that takes
// connections into its queue and never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

// The loopback server of pg_loopback_server.py for a list of scenarios, one per connection it
// takes in turn; `argument` is the script's second argument (the text of cuts-after).
class LoopbackPgServer {
public:
    explicit LoopbackPgServer(const std::string& scenarios, const std::string& argument = std::string())
        : pipe_(popen(("exec python3 '" PG_LOOPBACK_SERVER "' " + scenarios + " '" + argument + "'").c_str(), "r"),
                pclose) {
        const std::string first = NextLine(std::chrono::seconds(20));
        if (first.rfind("port ", 0) == 0) port_ = first.substr(5);
    }

    const std::string& port() const { return port_; }

    // The server's next line ("closed" once the client has gone), or empty after `wait`.
    std::string NextLine(std::chrono::seconds wait) {
        if (!pipe_) return std::string();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string line;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd out{fileno(pipe_.get()), POLLIN, 0};
            if (left.count() <= 0 || poll(&out, 1, static_cast<int>(left.count())) <= 0) return std::string();
            char c = 0;
            if (read(out.fd, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    std::unique_ptr<FILE, decltype(&pclose)> pipe_;
    std::string port_;
};

// A listening socket on loopback that never accepts: the kernel completes each handshake and
// nobody answers. Closing it resets the connections waiting in its queue, which ends a connect
// that would wait on.
class SilentListener {
public:
    SilentListener() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_, 16) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = std::to_string(ntohs(address.sin_port));
    }
    ~SilentListener() { Close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // Empty when the socket could not be set up.
    const std::string& port() const { return port_; }

    void Close() {
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
    }

private:
    int socket_;
    std::string port_;
};
