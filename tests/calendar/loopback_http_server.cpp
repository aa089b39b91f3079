#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace calendar_test {
namespace {

constexpr auto kLifetime = std::chrono::seconds(60);
constexpr int kPollMillis = 50;
constexpr int kReadTimeoutMillis = 5000;

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    }
    return ntohs(address.sin_port);
}

int BindLoopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const sockaddr_in address = LoopbackAddress(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string error = std::strerror(errno);
        close(fd);
        throw std::runtime_error("bind: " + error);
    }
    return fd;
}

void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client gave up; nothing to tell it any more
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = BindLoopback();
    if (listen(listener_, 16) != 0) {
        const std::string error = std::strerror(errno);
        close(listener_);
        throw std::runtime_error("listen: " + error);
    }
    port_ = BoundPort(listener_);
    thread_ = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

void LoopbackHttpServer::Route(const std::string& path, HttpResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::Run() {
    const auto deadline = std::chrono::steady_clock::now() + kLifetime;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPollMillis) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client);
        close(client);
    }
}

void LoopbackHttpServer::Serve(int client) {
    // Read the request head; a client that sends something other than HTTP (a TLS handshake,
    // say) is simply hung up on.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, kReadTimeoutMillis) <= 0) return;
        char buffer[4096];
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
        if (head.size() > 65536 || !std::isupper(static_cast<unsigned char>(head[0]))) return;
    }
    const size_t method_end = head.find(' ');
    const size_t path_end = head.find(' ', method_end + 1);
    if (method_end == std::string::npos || path_end == std::string::npos) return;
    const std::string path = head.substr(method_end + 1, path_end - method_end - 1);

    HttpResponse response;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        const auto route = routes_.find(path);
        if (route != routes_.end()) {
            response = route->second;
        } else {
            response.status = 404;
            response.reason = "Not Found";
            response.body = "no such file\n";
        }
    }
    const size_t length =
        response.announced_length != 0 ? response.announced_length : response.body.size();
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                      "\r\nContent-Length: " + std::to_string(length) +
                      "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + response.body;
    SendAll(client, out);
}

uint16_t ClosedLoopbackPort() {
    const int fd = BindLoopback();
    const uint16_t port = BoundPort(fd);
    close(fd);
    return port;
}

}  // namespace calendar_test
