#include "test_support.h"

#include <cstdlib>
#include <random>

#include "quillet/logger.h"

namespace test_support {

LogCapture::LogCapture() { quillet::SetOutput(&out_); }

LogCapture::~LogCapture() { quillet::SetOutput(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 engine(rd());
    path_ = std::filesystem::temp_directory_path() / ("unit_test_" + std::to_string(engine()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
