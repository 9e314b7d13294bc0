#pragma once

#include "catalogue_error.h"

#include <cstdint>
#include <optional>

namespace gps {

// How a job ended, of the several honest endings its `Status` names, one of them
// Failed. Only a Failed outcome, and those its Status says so of, hold `error`.
template <typename S>
struct Outcome {
    using Status = S;
    Status status = Status::Failed;
    int64_t count = 0;  // what the job counts (records taken over, rows written); 0 unless it did
    std::optional<CatalogueError> error;

    static Outcome failed(CatalogueError e) { return Outcome{Status::Failed, 0, std::move(e)}; }
};

}  // namespace gps
