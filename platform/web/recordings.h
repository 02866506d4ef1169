// The session recordings in record.dir as the web console lists and serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct Recording {
    std::string name;  // node<N>-<YYYYMMDD>-<HHMMSS>[-<n>].cast
    int node = 0;
    std::string date;  // YYYY-MM-DD HH:MM:SS local: the header's "timestamp", else the file's mtime
    int64_t bytes = 0;
    double seconds = 0;  // the last event's time; 0 when none can be read
};

// The last event's time is looked for in this much of a file's end.
constexpr size_t RecordingTailBytes = 64 * 1024;

// The recordings in dir, newest first: regular files (not links) named as the recorder names
// them. Only a file's first line and its tail are read. Empty when dir cannot be read.
std::vector<Recording> ListRecordings(const std::string& dir);

// A name the console serves: [A-Za-z0-9._-]+, not starting with '.', ending ".cast".
bool RecordingName(std::string_view name);

// Opens the recording for reading: a regular file directly in dir, reached by name without
// following a link. Its size in size; -1 with errno when the name is not one RecordingName
// allows (EINVAL), the file is a link (ELOOP), not a regular file (EINVAL), or cannot be opened.
int OpenRecording(const std::string& dir, std::string_view name, int64_t& size);

}  // namespace web
