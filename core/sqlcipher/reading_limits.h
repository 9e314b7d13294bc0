#pragma once

#include <cstddef>
#include <cstdint>

namespace gps {

// The sizes at which the file's displays change how they are read. The programs
// keep these; tests make them small, so that a catalogue of a few thousand
// records takes every path a catalogue of a million takes.
struct ReadingLimits {
    // Below this a display reads group by group, and no file is written.
    int64_t minSortedRows = 20000;
    // Rows of one run of the sorted reading: about 2 MB of text, sorted in memory.
    int64_t runRows = 16384;
    // Open run files at most; a larger display gets longer runs.
    int64_t maxRuns = 200;
    // Rows per statement of the sorted reading's pass: a few milliseconds each.
    int passRows = 2000;
    // A find's groups kept from its count: a few MiB at most.
    size_t keptFoundGroups = 20000;
    // Below this a brand's models are grouped in one pass over its index entries.
    int64_t largeBrandRows = 20000;
};

const ReadingLimits& readingLimits();

// Other limits until this goes; set before a catalogue is opened, as every
// reading takes them as it starts.
class ScopedReadingLimits {
public:
    explicit ScopedReadingLimits(const ReadingLimits& limits);
    ~ScopedReadingLimits();
    ScopedReadingLimits(const ScopedReadingLimits&) = delete;
    ScopedReadingLimits& operator=(const ScopedReadingLimits&) = delete;

private:
    ReadingLimits before_;
};

}  // namespace gps
