#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// The base of text consoles.
class debug_console_sub {
public:
    /// The command word, then its arguments.
    using word_list = std::span<const std::string>;

    explicit debug_console_sub(std::string name) : name_(std::move(name)) {}
    debug_console_sub(const debug_console_sub&) = delete;
    debug_console_sub& operator=(const debug_console_sub&) = delete;
    virtual ~debug_console_sub() = default;

    const std::string& name() const { return name_; }

    virtual std::string prefix() const;
    virtual std::string execute(word_list words);
    virtual std::string help() const;
    virtual std::string topic(std::uint32_t number) const;

private:
    std::string name_;
};

/// Splits at white space, except between double quotes. The quotes are dropped; an open one runs to the line's end.
std::vector<std::string> split_words(std::string_view line);

} // namespace vantrel
