#include "host/program/console_session.h"

#include "foundation/base/bytes.h"
#include "foundation/com/string_setter.h"
#include "foundation/text/ascii.h"
#include "host/program/packet_listener.h"
#include "host/program/status.h"

#include <iostream>

namespace vantrel::host {

console_session::console_session(plugin_host& host)
    : host_(host),
      console_(query_interface<IDebugConsole>(&host.layer())),
      input_(host.loop(), std::bind_front(&console_session::on_line, this), [this] { on_end_of_input(); }) {
    if (!console_) throw std::runtime_error("the plug-in has no debug console");
    reporter_->on_end([this] { stop_when_done(); });
    console_->SetTransferObserver(reporter_.get());
}

// The reporter lives on, to tell of the transfers that unloading cuts off.
console_session::~console_session() {
    reporter_->on_end(nullptr);
}

void console_session::on_line(std::string_view line) {
    if (trim(line, white_space).empty()) return;
    std::string answer = answer_to(line);
    if (!answer.ends_with('\n')) answer += '\n';
    reporter_->erase_progress();
    std::cout << answer << std::flush;
}

std::string console_session::answer_to(std::string_view line) {
    const std::string_view command = trim(line, white_space);
    if (command == "status") return status_text(host_);
    if (command == "listen") return listen_for_packets(host_.layer());
    return fetch_text([&](IStringSetter* answer) { return console_->Execute(size32(line), chars_of(line), answer); })
        .value_or("the console failed");
}

void console_session::on_end_of_input() {
    input_ended_ = true;
    stop_when_done();
}

void console_session::stop_when_done() {
    if (input_ended_ && !reporter_->downloads_running()) host_.loop().stop();
}

} // namespace vantrel::host
