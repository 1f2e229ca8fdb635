#include "host/program/console_session.h"
#include "host/program/process.h"

#include <CLI/CLI.hpp>

using namespace vantrel::host;

namespace {

constexpr const char* description = "Loads the Vantrel plug-in and puts each line of standard input to its console.";
constexpr const char* footer =
    R"(A VALUE is an integer if it is a decimal number in its shortest form. Anything else, or anything in
double quotes, is text. --set and --config may be repeated.

Commands (double quotes group a word with blanks):
  info                        this node's address record, and its app_ids
  register                    serve the files beneath the working directory, under a new app_id
  unregister APP_ID
  download RECORD APP_ID OPTION PATH SAVE_PATH
  packet RECORD APP_ID DATA
  listen                      take packets under a new app_id, and tell of each on standard error
  status                      ports, neighbours in the overlay, counters

At the end of input it waits for running downloads, and exits with 1 if one failed.)";

int run_console(const host_options& options) {
    plugin_host host(options);
    const stop_on_signal signals(host.loop());
    console_session session(host);
    host.loop().run();

    if (signals.signalled()) return exit_success;
    if (const int error = session.input_error())
        throw std::system_error(error, std::generic_category(), "cannot read standard input");
    if (!std::cout) throw std::runtime_error("cannot write to standard output");
    return session.any_download_failed() ? exit_failure : exit_success;
}

} // namespace

int main(int argc, char** argv) {
    return run_program([&] {
        CLI::App app(description, "vantrel-host");
        app.footer(footer);
        host_options options;
        add_host_options(app, options);
        const auto exit_code = parse_command_line(app, argc, argv);
        return exit_code ? *exit_code : run_console(options);
    });
}
