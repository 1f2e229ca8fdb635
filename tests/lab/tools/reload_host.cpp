// A host for the lab's tests that loads and unloads the plug-in again and again in one process, so that a test can
// see what each round leaves behind. Its console speaks as vantrel-host's does while the plug-in is loaded.
#include "foundation/base/bytes.h"
#include "foundation/com/string_setter.h"
#include "foundation/text/ascii.h"
#include "host/program/host_options.h"
#include "host/program/line_reader.h"
#include "host/program/plugin_host.h"
#include "host/program/process.h"
#include "host/program/status.h"
#include "host/program/transfer_reporter.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::host;

namespace {

constexpr const char* description = "Loads and unloads the Vantrel plug-in, round after round, in one process.";
constexpr const char* footer = R"(Commands while unloaded:
  load        loads the plug-in; answers "loaded"
While loaded, the commands of vantrel-host, and:
  unload      unloads the plug-in and lets the module go; answers "unloaded"
Anything else is answered "unknown command". The end of input ends the program, unloading first.)";

constexpr std::string_view unknown_command = "unknown command";

void answer(std::string text) {
    if (!text.ends_with('\n')) text += '\n';
    std::cout << text << std::flush;
}

/// A line of standard input read without a buffer, so that the loaded plug-in's reader gets all that follows.
/// Empty at the end of input.
std::optional<std::string> read_line_unbuffered() {
    std::string line;
    char character = 0;
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, &character, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (character == '\n') return line;
        line += character;
    }
}

/// One round: the plug-in loaded until "unload" or the end of input. Gives the lines that came after "unload" in the
/// same read, which the unloaded program answers, and whether the input has ended.
struct round_end {
    std::vector<std::string> later_lines;
    bool input_ended = false;
};

round_end run_loaded(const host_options& options) {
    round_end end;
    bool unloading = false;
    const auto reporter = make_com<transfer_reporter>(); // outlives the plug-in, which tells it of cut transfers
    {
        plugin_host host(options);
        const auto console = query_interface<IDebugConsole>(&host.layer());
        if (!console) throw std::runtime_error("the plug-in has no debug console");
        console->SetTransferObserver(reporter.get());
        answer("loaded");

        const line_reader input(
            host.loop(),
            [&](std::string_view line) {
                if (unloading) {
                    end.later_lines.emplace_back(line);
                    return;
                }
                const std::string_view command = trim(line, white_space);
                if (command.empty()) return;
                if (command == "unload") {
                    unloading = true;
                    host.loop().stop();
                    return;
                }
                reporter->erase_progress();
                if (command == "status") return answer(status_text(host));
                answer(fetch_text([&](IStringSetter* text) {
                           return console->Execute(size32(line), chars_of(line), text);
                       }).value_or("the console failed"));
            },
            [&] {
                end.input_ended = true;
                host.loop().stop();
            });
        host.loop().run();
        console->SetTransferObserver(nullptr);
    }
    if (unloading) answer("unloaded");
    return end;
}

/// Answers a line while the plug-in is unloaded; true for "load".
bool asks_to_load(std::string_view line) {
    const std::string_view command = trim(line, white_space);
    if (command == "load") return true;
    if (!command.empty()) answer(std::string(unknown_command));
    return false;
}

int run_rounds(const host_options& options) {
    std::vector<std::string> pending;
    while (true) {
        bool load = false;
        for (const std::string& line : std::exchange(pending, {})) load = asks_to_load(line) || load;
        while (!load) {
            const auto line = read_line_unbuffered();
            if (!line) return exit_success;
            load = asks_to_load(*line);
        }
        round_end end = run_loaded(options);
        if (end.input_ended) return exit_success;
        pending = std::move(end.later_lines);
    }
}

} // namespace

int main(int argc, char** argv) {
    return run_program([&] {
        CLI::App app(description, "vantrel-reload-host");
        app.footer(footer);
        host_options options;
        add_host_options(app, options);
        const auto exit_code = parse_command_line(app, argc, argv);
        return exit_code ? *exit_code : run_rounds(options);
    });
}
