#include "transfer/console/ktl_debug_console.h"

#include "foundation/com/string_setter.h"
#include "foundation/text/ascii.h"
#include "transfer/console/test_client.h"
#include "transfer/console/test_download_app.h"

#include <algorithm>
#include <array>

namespace vantrel {
namespace {

constexpr std::uint32_t download_chunk_size = 16384;
constexpr std::uint32_t download_receive_limit = 20971520;

std::uint32_t number_in(const std::string& word) {
    return static_cast<std::uint32_t>(decimal_prefix(word));
}

} // namespace

ktl_debug_console::ktl_debug_console(IDownloadLibHost* host) : debug_console_sub("ktl_debug_console"), host_(host) {}

ktl_debug_console::~ktl_debug_console() {
    tools_.reset();
    if (const auto layer = find_layer())
        for (const auto& [app_id, acceptor] : acceptors_) layer->UnregisterAcceptor(acceptor.get());
}

std::string ktl_debug_console::prefix() const {
    return "_ktl_";
}

std::string ktl_debug_console::help() const {
    return "1: info\n"
           "2: register\n"
           "3: unregister app_id\n"
           "4: download net_address app_id connect_option request_file_path save_file_path\n"
           "5: packet net_address app_id data\n";
}

std::string ktl_debug_console::execute(word_list words) {
    struct command {
        std::string_view word;
        std::size_t argument_count;
        std::string (ktl_debug_console::*run)(IKorvaneTransferLayer&, word_list);
    };
    static constexpr std::array commands{
        command{"info", 0, &ktl_debug_console::show_info},
        command{"register", 0, &ktl_debug_console::register_acceptor},
        command{"unregister", 1, &ktl_debug_console::unregister_acceptor},
        command{"download", 5, &ktl_debug_console::download},
        command{"packet", 3, &ktl_debug_console::send_packet},
    };

    const auto found = words.empty() ? commands.end() : std::ranges::find(commands, words.front(), &command::word);
    if (found == commands.end()) return "unknown command";
    const word_list arguments = words.subspan(1);
    if (arguments.size() < found->argument_count) return help();
    const auto layer = find_layer();
    return layer ? (this->*found->run)(*layer, arguments) : "the host offers no transfer layer";
}

com_ptr<IKorvaneTransferLayer> ktl_debug_console::find_layer() const {
    com_ptr<IKorvaneTransferLayer> layer;
    if (host_) host_->QueryService(IKorvaneTransferLayer::iid, layer.put_void());
    return layer;
}

std::string ktl_debug_console::show_info(IKorvaneTransferLayer& layer, word_list /*arguments*/) {
    auto info = fetch_text([&](IStringSetter* record) { return layer.GetLocalNetAddress(record); });
    if (!info) return "info failed";
    for (const auto& [app_id, acceptor] : acceptors_) *info += ' ' + std::to_string(app_id);
    return *info;
}

std::string ktl_debug_console::register_acceptor(IKorvaneTransferLayer& layer, word_list /*arguments*/) {
    const auto acceptor = make_com<CTestDownloadApp>(*tools_);
    std::uint32_t app_id = 0;
    if (layer.RegisterAcceptor(acceptor.get(), &app_id) != S_OK) return "register failed";
    acceptors_[app_id] = acceptor;
    return "register success. app_id = " + std::to_string(app_id);
}

std::string ktl_debug_console::unregister_acceptor(IKorvaneTransferLayer& layer, word_list arguments) {
    const auto entry = acceptors_.extract(number_in(arguments[0]));
    if (!entry) return "can not find this app_id";
    layer.UnregisterAcceptor(entry.mapped().get());
    return "unregister success";
}

std::string ktl_debug_console::download(IKorvaneTransferLayer& layer, word_list arguments) {
    const std::string& record = arguments[0];
    com_ptr<IP2pConnection> connection;
    layer.Connect(size32(record), chars_of(record), number_in(arguments[1]), number_in(arguments[2]), connection.put());

    download_order order{.request = {.path = arguments[3]},
                         .save_path = arguments[4],
                         .whole_pieces = true,
                         .chunk_size = download_chunk_size,
                         .receive_limit = download_receive_limit};
    const bool started = tools_->run(make_com<CTestClient>(*tools_, std::move(connection), std::move(order)));
    return started ? "downloading..." : "download failed";
}

std::string ktl_debug_console::send_packet(IKorvaneTransferLayer& layer, word_list arguments) {
    const std::string& record = arguments[0];
    const std::string& data = arguments[2];
    const auto sender = query_interface<IKorvaneTransferLayer2>(&layer);
    const bool sent = sender && succeeded(sender->SendPacket(size32(record), chars_of(record), number_in(arguments[1]),
                                                             size32(data), chars_of(data)));
    return sent ? "sending..." : "packet failed";
}

} // namespace vantrel
