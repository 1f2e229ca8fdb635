// The options that every program around the plug-in takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace vantrel::host {

struct assignment {
    std::string section;
    std::string key;
    std::variant<std::int64_t, std::string> value;

    friend bool operator==(const assignment&, const assignment&) = default;
};

/// Reads SECTION.KEY=VALUE. A decimal number in its shortest form is an integer; all else is text, without the double
/// quotes around it.
std::optional<assignment> parse_assignment(std::string_view text);

struct host_options {
    /// Empty for the default.
    std::string data_directory;
    std::vector<assignment> store_edits;
    std::vector<assignment> configuration_edits;
};

/// `options` is filled when the command line is parsed.
void add_host_options(CLI::App& app, host_options& options);

/// Gives an exit code when the program has nothing more to do: it has printed its help, or what is wrong.
std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv);

} // namespace vantrel::host
