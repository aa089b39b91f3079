// The temporary file a download writes the holiday file's body to: its name next to the file, and
// the removal of those that killed downloads left behind. Internal to the calendar.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace calendar_detail {

// A name next to `path` that no other download uses at the same moment: path + ".part-" + 16
// lower-case hex digits.
std::string TemporaryPathNextTo(const char* path);

// The directory that holds path: its parent, or "." for a bare name.
std::filesystem::path DirectoryOf(const char* path);

// Removes what downloads killed on the way (SIGKILL, a power cut) left next to path: regular
// files of exactly the temporary name pattern for this target, last written longer ago than
// `transfer_limit` (the time limit as the transfer keeps it) and a margin for the file's way to
// disk, so that none can still belong to a running download (a transfer writes or ends within its
// limit). A limit past what nanoseconds can count keeps every one. Anything else, a link or a
// directory of such a name included, stays; failures are ignored, the download goes on.
void RemoveStaleTemporaries(const char* path, std::chrono::milliseconds transfer_limit);

}  // namespace calendar_detail
