#pragma once

#include "host/program/line_reader.h"
#include "host/program/plugin_host.h"
#include "host/program/transfer_reporter.h"

namespace vantrel::host {

/// Puts the lines of standard input to the debug console and its answers on standard output. It stops the loop once
/// the input has ended and no download runs.
class console_session {
public:
    explicit console_session(plugin_host& host);
    console_session(const console_session&) = delete;
    console_session& operator=(const console_session&) = delete;
    ~console_session();

    bool any_download_failed() const { return reporter_->any_download_failed(); }
    int input_error() const { return input_.error(); }

private:
    void on_line(std::string_view line);
    std::string answer_to(std::string_view line);
    void on_end_of_input();
    void stop_when_done();

    plugin_host& host_;
    const com_ptr<IDebugConsole> console_;
    const com_ptr<transfer_reporter> reporter_ = make_com<transfer_reporter>();
    bool input_ended_ = false;
    line_reader input_;
};

} // namespace vantrel::host
