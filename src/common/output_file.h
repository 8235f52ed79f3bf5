#pragma once
// A file the user names for output (a trace, a report) may be a FIFO: one without a reader is
// refused at once rather than waited for, for ever if none comes; one with a reader is waited
// for by the writes as a slow disk would be, and a reader that leaves fails a write (SIGPIPE is
// ignored) instead of ending the program.

#include <string>

namespace vintrel {

// The descriptor of `path` opened for writing, created or emptied; -1 with errno set, and
// `noReader` true when it is a FIFO that no process reads.
int OpenOutputFile(const std::string& path, bool& noReader);

}  // namespace vintrel
