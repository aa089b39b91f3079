#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quillet/logger.h"

// Runs in a process of its own: before any output is chosen, records go to standard error.
TEST(LoggerOutput, RecordsGoToStandardErrorByDefault) {
    testing::internal::CaptureStderr();
    quillet::Logger logger;
    logger.LogField("k", "v").LogWarning("to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "{\"k\":\"v\",\"level\":\"warning\",\"msg\":\"to stderr\"}\n");
}

// Another process writing to the same standard error lands only between two write calls of this
// one, so each record must reach the file descriptor in one. Standard error is made a socket that
// keeps the bounds of every write (SOCK_SEQPACKET): each message read must be one record with its
// newline. Records of several threads, small and large.
TEST(LoggerOutput, EachRecordIsOneWriteOnStandardError) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(pair[0], STDERR_FILENO), STDERR_FILENO);
    close(pair[0]);
    std::vector<std::string> messages;
    std::thread reader([&] {
        std::vector<char> buffer(1 << 17);
        for (;;) {
            const ssize_t n = recv(pair[1], buffer.data(), buffer.size(), MSG_TRUNC);
            if (n <= 0) break;
            messages.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
    });
    constexpr int kThreads = 4, kRecords = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            quillet::Logger logger;
            for (int i = 0; i < kRecords; ++i) {
                logger.LogField("t", t).LogField("v", std::string(static_cast<size_t>(i) * 1000, 'v')).LogInfo("r");
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Standard error back, and the socket's last writer gone: the reader sees the end.
    dup2(saved, STDERR_FILENO);
    close(saved);
    reader.join();
    close(pair[1]);
    ASSERT_EQ(messages.size(), size_t{kThreads * kRecords});
    size_t not_one_record = 0;
    for (const std::string& message : messages) {
        const bool one = message.size() > 2 && message.front() == '{' &&
                         message.find('\n') == message.size() - 1 && message[message.size() - 2] == '}';
        if (!one && not_one_record++ == 0) ADD_FAILURE() << "a write of " << message.size() << " bytes: " << message;
    }
    EXPECT_EQ(not_one_record, 0u);
}
