/*
 * Keeps one shared set of reading limits; a ScopedReadingLimits swaps in others and restores the
 * earlier ones when destroyed.
 */
#include "reading_limits.h"

namespace gps {

namespace {
ReadingLimits current;
}

const ReadingLimits& readingLimits() {
    return current;
}

ScopedReadingLimits::ScopedReadingLimits(const ReadingLimits& limits) : before_(current) {
    current = limits;
}

ScopedReadingLimits::~ScopedReadingLimits() {
    current = before_;
}

}  // namespace gps
