#include "host/program/host_options.h"

#include "host/program/process.h"

#include <CLI/CLI.hpp>

#include <charconv>

namespace vantrel::host {
namespace {

constexpr const char* assignment_form = "SECTION.KEY=VALUE";

std::variant<std::int64_t, std::string> parse_value(std::string_view text) {
    std::int64_t number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    if (std::to_string(number) == text) return number;

    const bool quoted = text.size() > 1 && text.starts_with('"') && text.ends_with('"');
    return std::string(quoted ? text.substr(1, text.size() - 2) : text);
}

void add_assignments(CLI::App& app, const std::string& name, const std::string& description,
                     std::vector<assignment>& assignments) {
    const auto add = [&assignments](const std::string& text) {
        auto parsed = parse_assignment(text);
        if (!parsed) throw CLI::ValidationError('"' + text + "\" is not of the form " + assignment_form);
        assignments.push_back(std::move(*parsed));
    };
    app.add_option(name, description)->type_name(assignment_form)->take_all()->each(add);
}

} // namespace

std::optional<assignment> parse_assignment(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::size_t dot = text.find('.');
    if (equals == std::string_view::npos || dot == 0 || dot == std::string_view::npos || dot + 1 >= equals)
        return std::nullopt;
    return assignment{.section = std::string(text.substr(0, dot)),
                      .key = std::string(text.substr(dot + 1, equals - dot - 1)),
                      .value = parse_value(text.substr(equals + 1))};
}

void add_host_options(CLI::App& app, host_options& options) {
    app.add_option("--data-dir", options.data_directory, "The user's data (default: $XDG_DATA_HOME/vantrel)")
        ->type_name("DIR")
        ->check([](const std::string& path) { return std::string(path.empty() ? "the path is empty" : ""); });
    add_assignments(app, "--set", "Edit the data store before the plug-in loads; the edit is kept",
                    options.store_edits);
    add_assignments(app, "--config", "Edit the host's configuration for this run", options.configuration_edits);
}

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        print_error(error.what());
        return exit_usage;
    }
}

} // namespace vantrel::host
