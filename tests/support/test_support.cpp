/*
 * Implements the scoped test helpers. LogCapture points quillet output at its stream and back to
 * null. ScopedEnv saves a variable's old value and restores it, or unsets it if there was none.
 * ScopedTimeZone wraps ScopedEnv for TZ and calls tzset after each change. TempDir creates a
 * randomly named directory and removes it.
 */
#include "test_support.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <random>

#include "quillet/logger.h"

namespace test_support {

LogCapture::LogCapture() { quillet::SetOutput(&out_); }

LogCapture::~LogCapture() { quillet::SetOutput(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    // Empty text gives no lines, and a last line without a newline is still returned.
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // old_ stays nullopt when the variable was unset, so the destructor unsets it.
    if (const char* old = std::getenv(name)) old_ = old;
    Apply(name_, value);
}

ScopedEnv::~ScopedEnv() { Apply(name_, old_); }

void ScopedEnv::Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

// tzset makes the C library reread TZ.
ScopedTimeZone::ScopedTimeZone(const char* tz) : tz_(std::in_place, "TZ", tz) { tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
    // Restoring TZ must come before tzset, or the library would keep the test zone.
    tz_.reset();
    tzset();
}

const std::vector<const char*>& OtherTimeZones() {
    static const std::vector<const char*> zones = {
        nullptr,           "UTC0",          "America/New_York", "Pacific/Kiritimati",
        "Pacific/Pago_Pago", "Asia/Kolkata", "EST5EDT,M3.2.0,M11.1.0", "<-12>12",
    };
    return zones;
}

std::string ZoneTestName(const char* zone, size_t index) {
    // For example, "<-12>12" at index 7 becomes "7___12_12", and null at index 0 becomes
    // "0_Unset".
    std::string name = zone == nullptr ? "Unset" : zone;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return std::to_string(index) + "_" + name;
}

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 engine(rd());
    path_ = std::filesystem::temp_directory_path() / ("unit_test_" + std::to_string(engine()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
