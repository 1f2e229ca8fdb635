// An overlay node for the lab's tests, without the transfer layer: it runs the overlay under the stand-in host's
// framework, and its console reaches what the plug-in's interfaces do not: peer-SN lookups, overlay messages and the
// node's own state.
#include "foundation/async/framework_holder.h"
#include "foundation/store/stat_data.h"
#include "host/program/host_options.h"
#include "host/program/line_reader.h"
#include "host/program/plugin_host.h"
#include "host/program/process.h"
#include "host/program/user_data.h"
#include "host/services/property_map.h"
#include "host/services/service_provider.h"
#include "host/services/statistics_service.h"
#include "overlay/common/handler_registry.h"
#include "overlay/common/local_node_info.h"
#include "overlay/entry/zr_p2p_network_interface.h"
#include "overlay/node/zr_p2p_network.h"
#include "overlay/stats/network_event_recorder.h"
#include "overlay/wire/dotted_text.h"
#include "transfer/plugin/data_root.h"
#include "transfer/runtime/host_services.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <sstream>

using namespace vantrel;
using namespace vantrel::host;
using overlay::netid;

namespace {

// Turns each line of standard input into a call on the overlay singletons of this process and
// prints the answer on standard output, while results that come later go to standard error through
// callback objects. run_node puts the services in place, starts the overlay and runs the event
// loop until the input ends, then undoes those steps in reverse order. The console owns the
// callback objects and hands out raw pointers to them, so it has to stay alive until the overlay
// has been stopped and destroyed.
constexpr const char* description = "Runs an overlay node of its own and answers the lines of standard input.";
constexpr const char* footer = R"(Commands:
  status                           state, own netid and the neighbour lists, as KEY = VALUE lines
  events                           the node's event lines
  nodes                            a line for each node of the process, with its lists
  lookup PEER_ID FIELDS LEVEL      starts a peer-SN lookup; its result comes later on standard error: "lookup PEER_ID ..."
  listen TYPE                      writes "message TYPE TEXT" to standard error for each overlay message of that type
  post ID TYPE LIFETIME RECEIVERS TEXT   on the local SSN; RECEIVERS are dotted field lists joined by "," or "-"
Anything else is answered "unknown command".)";

constexpr std::string_view unknown_command = "unknown command";

// Joins the ids with ";" and adds "@address" to those with a single address: A with one address
// and B with none give "A@address;B". An empty list gives empty text.
std::string list_text(const std::vector<netid>& ids) {
    std::string text;
    for (const netid& id : ids) {
        if (!text.empty()) text += ';';
        text += id.peerid;
        if (id.has_single_ipport()) text += '@' + overlay::dump(id.ipport(0));
    }
    return text;
}

// Wraps the field list in the type that the dotted writer takes; a list it cannot write comes out
// as empty text.
std::string fields_text(const netid& id) {
    overlay::intarray fields;
    fields.entries = id.field;
    return overlay::dotted_list_text(fields).value_or("");
}

// Carries the peer id of its request, so that results of several lookups under way can be told
// apart on standard error. An empty set is printed as "none".
class lookup_printer final : public IGetSnCallBack {
public:
    explicit lookup_printer(std::string peer_id) : peer_id_(std::move(peer_id)) {}
    void OnGetSn(const std::set<netid>& sns) override {
        const std::vector<netid> found(sns.begin(), sns.end());
        std::cerr << "lookup " << peer_id_ << ' ' << (found.empty() ? "none" : list_text(found)) << std::endl;
    }

private:
    std::string peer_id_;
};

// Keeps the type it was registered for, because the callback is given the text alone.
class message_printer final : public overlay_message_handler {
public:
    explicit message_printer(std::uint32_t type) : type_(type) {}
    void on_overlay_message(std::string text) override { std::cerr << "message " << type_ << ' ' << text << std::endl; }

private:
    std::uint32_t type_;
};

class node_console {
public:
    std::string answer(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        // Takes only the first word. The lookup, listen and post handlers read on from this same
        // stream, so their first extraction gets the first argument. A line of blanks leaves the
        // command empty and is answered as unknown.
        words >> command;
        if (command == "status") return status();
        if (command == "events") return events();
        if (command == "nodes") return nodes();
        if (command == "lookup") return lookup(words);
        if (command == "listen") return listen(words);
        if (command == "post") return post(words);
        return std::string(unknown_command);
    }

private:
    static std::string status() {
        ZrP2pNetworkInterface& overlay = ZrP2pNetworkInterface::Instance();
        const LocalNodeInfo& local = GetLocalNodeInfo();
        const netid& own = local.global_netid;
        // Shared by all nodes in the loop below, so these are lists for the whole process: a live
        // child of two nodes is listed twice.
        std::vector<netid> sns, siblings, children;
        std::ostringstream text;
        // The level is widened to unsigned because a stream would print an 8-bit integer as a
        // character.
        text << "state = " << overlay.GetNodeState() << '\n'
             << "peer_id = " << own.peerid << '\n'
             << "level = " << unsigned{own.level} << '\n'
             << "fields = " << fields_text(own) << '\n'
             << "addresses = " << own.ipport_size() << '\n';
        // Without a network the "nodes" line is left out, and the three lists still follow, empty.
        if (const ZrP2pNetwork* network = ZrP2pNetwork::existing()) {
            text << "nodes = " << network->nodes().size() << '\n';
            for (const auto& [key, node] : network->nodes()) {
                node->live_sn_netids(sns);
                node->live_sibling_netids(siblings);
                for (const auto& child : node->children())
                    if (child->live()) children.push_back(child->remote);
            }
        }
        // The last line has no line break of its own: the caller adds it.
        text << "sns = " << list_text(sns) << '\n'
             << "siblings = " << list_text(siblings) << '\n'
             << "children = " << list_text(children);
        return text.str();
    }

    /// One line for each node of this process: its key, level and neighbour lists.
    static std::string nodes() {
        std::ostringstream text;
        const ZrP2pNetwork* network = ZrP2pNetwork::existing();
        // "none" means that there is no network; a network without nodes gives empty text instead.
        if (!network) return "none";
        for (const auto& [key, node] : network->nodes()) {
            // Made anew for each node, unlike in status(), so that a line shows the neighbours of
            // its own node only.
            std::vector<netid> sns, siblings, children;
            node->live_sn_netids(sns);
            node->live_sibling_netids(siblings);
            for (const auto& child : node->children())
                if (child->live()) children.push_back(child->remote);
            text << overlay::dotted_list_text(key).value_or("-") << " level=" << unsigned{node->own_netid().level}
                 << " sns=" << list_text(sns) << " siblings=" << list_text(siblings)
                 << " children=" << list_text(children) << '\n';
        }
        return text.str();
    }

    // Puts all events on one line, each followed by " | ", the last one too. No events give an
    // empty answer.
    static std::string events() {
        std::string text;
        for (const std::string& line : NetworkEventRecorder::Instance().lines()) text += line + " | ";
        return text;
    }

    std::string lookup(std::istringstream& words) {
        std::string peer_id, fields;
        unsigned level = 0;
        // A missing word, or a level that is not a number, fails the extraction and is answered
        // with the usage.
        if (!(words >> peer_id >> fields >> level)) return "lookup PEER_ID FIELDS LEVEL";
        netid peer;
        peer.peerid = peer_id;
        peer.field = overlay::parse_dotted_list(fields).entries;
        peer.level = static_cast<std::uint8_t>(level);
        // The printer is stored before the request is made and stays for the life of the console,
        // since the result may come long after this returns. The vector holds pointers, so the
        // printers keep their addresses when it grows.
        auto& printer = lookups_.emplace_back(std::make_unique<lookup_printer>(peer_id));
        // Each request takes a new number, and a refused one uses its number up as well.
        const int result = ZrP2pNetworkInterface::Instance().GetPeerSn(peer, printer.get(), next_request_++);
        return result == 0 ? "lookup started" : "lookup refused";
    }

    std::string listen(std::istringstream& words) {
        std::uint32_t type = 0;
        if (!(words >> type)) return "listen TYPE";
        // A type seen for the first time gets an empty slot here, which the next line fills.
        // Listening again to the same type registers the same printer, so no registered pointer is
        // left to a replaced object.
        auto& printer = listeners_[type];
        if (!printer) printer = std::make_unique<message_printer>(type);
        HandlerRegistry::Instance().register_handler(type, printer.get());
        return "listening " + std::to_string(type);
    }

    static std::string post(std::istringstream& words) {
        std::uint32_t id = 0, type = 0, lifetime = 0;
        std::string receivers_text;
        if (!(words >> id >> type >> lifetime >> receivers_text)) return "post ID TYPE LIFETIME RECEIVERS TEXT";
        std::string text;
        // The rest of the line is the text, with its inner blanks; only those in front of it are
        // skipped. If nothing is left, an empty text is posted.
        std::getline(words >> std::ws, text);
        std::vector<overlay::intarray> receivers;
        // "-" leaves the receiver list empty. Otherwise each part between commas becomes one list:
        // "1.2,3.4" gives two receivers, 1.2 and 3.4.
        if (receivers_text != "-") {
            std::istringstream lists(receivers_text);
            for (std::string dotted; std::getline(lists, dotted, ',');)
                receivers.push_back(overlay::parse_dotted_list(dotted));
        }
        const int result = ZrP2pNetwork::Instance().PostMessage(id, static_cast<std::uint16_t>(type), text,
                                                                std::move(receivers), lifetime);
        return result == 0 ? "posted" : "post refused";
    }

    // Grows by one with each lookup and is never trimmed: nothing here records that a result has
    // come.
    std::vector<std::unique_ptr<lookup_printer>> lookups_;
    std::map<std::uint32_t, std::unique_ptr<message_printer>> listeners_;
    std::uint32_t next_request_ = 1;
};

// Sets up in the order of dependence: the services, then the framework, the stored statistics and
// the overlay at the end. The locals matter as much as the calls, since the loop, the
// configuration and the services must outlast everything that was given a raw pointer to them.
int run_node(const host_options& options) {
    const platform::shared_library user_root = publish_user_root(options.data_directory);
    event_loop loop;
    const stop_on_signal signals(loop);
    const auto configuration = make_configuration(options.configuration_edits);
    // The edits go in before the configuration is offered, so whatever starts below finds the
    // edited values.
    edit_data_store(*configuration, options.store_edits);
    const auto statistics = make_com<statistics_service>();
    const auto services = make_com<service_provider>();
    services->OfferService(IPropertyMap::iid, configuration.get());
    services->OfferService(IStatisticsService::iid, statistics.get());
    services->OfferService(IAsynFramework::iid, loop.framework().get());

    // Has to come before the statistics are loaded: the data root is looked up in the
    // configuration that this attaches.
    host_services::instance().attach(*services, zr_pmap(query_service<IPropertyMap>(*services)));
    set_async_framework(loop.framework());
    zrp2p::stat_data::instance().load(find_data_root(host_services::instance().configuration()), "");
    ZrP2pNetworkInterface::Instance().Start();

    node_console console;
    // Declared after the console, so it is destroyed first and cannot call a handler whose console
    // has gone. The end of input stops the loop, which leads to the teardown below.
    line_reader input(
        loop,
        [&](std::string_view line) {
            if (line.empty()) return;
            // The flush lets a test that reads through a pipe see each answer at once.
            std::cout << console.answer(std::string(line)) << std::endl;
        },
        [&] { loop.stop(); });
    loop.run();

    // Mirrors the setup: the overlay stops and goes before its statistics are saved, and the
    // framework and services are let go after that. The console still exists here, so a callback
    // made during the stop finds its printer.
    ZrP2pNetworkInterface::Instance().Stop();
    ZrP2pNetworkInterface::Destroy();
    zrp2p::stat_data::instance().save();
    release_async_framework();
    host_services::instance().detach();
    return exit_success;
}

} // namespace

int main(int argc, char** argv) {
    return run_program([&] {
        CLI::App app(description, "vantrel-overlay-node");
        app.footer(footer);
        host_options options;
        add_host_options(app, options);
        // Fills `options` through the bindings made above. A value here means that the program
        // ends with that code, without running a node.
        const auto exit_code = parse_command_line(app, argc, argv);
        return exit_code ? *exit_code : run_node(options);
    });
}
