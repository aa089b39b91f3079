// Reading and checking a holiday list: the file read whole, without waiting on what is not a
// regular file; its JSON text turned into YYYYMMDD dates; and the check that a text is a list a
// load would take. Shared by the load of the calendar and the download, which checks what it
// fetched before it takes the file's place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace holiday_file {

// A file opened for reading that must be a regular one.
struct RegularFile {
    int fd = -1;            // open, and a regular file; -1 otherwise
    const char* kind = "";  // what is there instead, when it opened but is not a regular file
};

// Opens path for reading, without blocking, so that a FIFO or a device there cannot hold the
// caller outside every time limit: the open of a FIFO waits for a writer. The caller closes the
// descriptor.
RegularFile OpenRegularFile(const char* path);

// Everything fd holds from its current offset on, or nothing on a read error (EIO, say).
std::optional<std::string> ReadAll(int fd);

// The whole file at path, or nothing when it cannot be opened or read, with `kind` set when
// something other than a regular file is there.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, const char** kind);

// The holidays of a holiday file's text; nothing when the text is not a JSON array. A used date
// text without a number where std::stoi wants one throws as std::stoi does; memory that runs
// out throws std::bad_alloc.
std::optional<std::set<int32_t>> ParseHolidays(const std::string& text);

// Why a downloaded body may not take the holiday file's place, as the messages say it; nothing
// when it may. It may only when it is a JSON list without a NUL byte (RapidJSON would take one
// for the end of the text) whose entries are all real calendar dates in the file's own form,
// YYYY-MM-DD (month 1 to 12, the day within that month), and there is at least one: the load's
// loose reading would take "2025-1x-01" for 2025-01-01 and skip a number without a word, and a
// list without a date would make every weekday a trading day and never be fetched again. A file
// already on disk is not checked this way: the load reads it as ParseHolidays does.
// std::bad_alloc passes.
std::optional<std::string> DownloadedListFault(const std::string& text);

}  // namespace holiday_file
