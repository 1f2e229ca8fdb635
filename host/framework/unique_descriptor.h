#pragma once

#include <unistd.h>

#include <utility>

namespace vantrel::host {

/// Owns one descriptor of the operating system; a negative number stands for none.
class unique_descriptor {
public:
    unique_descriptor() = default;
    explicit unique_descriptor(int number) : number_(number) {}
    unique_descriptor(unique_descriptor&& other) noexcept : number_(other.release()) {}
    ~unique_descriptor() {
        if (*this) ::close(number_);
    }

    unique_descriptor& operator=(unique_descriptor other) noexcept {
        std::swap(number_, other.number_);
        return *this;
    }

    int get() const { return number_; }
    int release() { return std::exchange(number_, none); }
    explicit operator bool() const { return number_ >= 0; }

private:
    static constexpr int none = -1;

    int number_ = none;
};

} // namespace vantrel::host
