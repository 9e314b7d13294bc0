#pragma once

namespace gps {

// A statement text that can only come from a string literal: values never reach
// SQL by pasting, they are bound as parameters.
class Sql {
public:
    consteval Sql(const char* text) : text_(text) {}  // NOLINT: implicit on purpose
    const char* text() const { return text_; }

private:
    const char* text_;
};

}  // namespace gps
