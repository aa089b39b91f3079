// The benchmark's own temporary directory and its command line: kept apart from the rest of the
// harness so that a probe of the suite can run them without a database.
#pragma once

#include <optional>
#include <string>

namespace bench {

// A directory of this run's own under the system's temporary directory, made the temporary
// directory of everything the process creates (TMPDIR) and removed when the process exits, also
// when a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE) ends it: the handler only records the signal,
// a thread of its own removes the directory and then the process ends as the signal would have
// ended it.
const std::string& RunDirectory();

// Makes a directory the parent made this process's run directory, which it does not remove.
void UseRunDirectory(const std::string& directory);

// The round count of the command line: a positive decimal number, nothing else.
std::optional<int> ParseRounds(const std::string& word);

}  // namespace bench
