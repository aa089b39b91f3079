#include "database/backend_logger.h"

#include <mutex>
#include <string>

namespace {
// Shared by the constructors of both back ends: threads may build handles from one caller's
// logger at once, and the tag and the clone of that logger go together.
std::mutex g_construction_lock;
}  // namespace

quillet::Logger BackendLogger(quillet::Logger& caller_logger, const char* tag) {
    // The field as the logger writes it: "{" then "c2":"<tag>",.
    quillet::Logger field;
    field.LogField("c2", tag);
    const std::string written = field.Text();
    // The same field after a comma. Built by appending: g++ 12 takes `"," + std::string`
    // optimised for an overlapping copy (-Wrestrict).
    std::string after_comma = ",";
    after_comma.append(written, 1, std::string::npos);
    const std::lock_guard<std::mutex> hold(g_construction_lock);
    const std::string pending = caller_logger.Text();
    // A field starts the record, or follows the comma that ends the field before it. A value's
    // text holds no bare quote (the logger escapes it), so only a whole field matches.
    const bool carried = pending.compare(0, written.size(), written) == 0 ||
                         pending.find(after_comma) != std::string::npos;
    if (!carried) caller_logger.LogField("c2", tag);
    // The caller's record may carry the other back end's "c2" too (a handle of each built from
    // it): the handle's records carry only their own.
    return caller_logger.CloneWithOne("c2", tag);
}

void LogSelectResult(quillet::Logger& logger, quillet::LogLevel level, const std::string& columns_value,
                     const std::string& columns_name, const char* table_name) {
    logger.LogField("columns_value", columns_value).LogField("columns_name", columns_name).LogField("table_name", table_name);
    if (level == quillet::LogLevel::Debug) {
        logger.LogDebug("select result");
    } else {
        logger.LogInfo("select result");
    }
}
