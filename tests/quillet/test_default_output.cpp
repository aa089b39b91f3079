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
