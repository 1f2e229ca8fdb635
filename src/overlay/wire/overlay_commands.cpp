#include "overlay/wire/overlay_commands.h"

namespace vantrel::overlay {
namespace {

/// Each line of a dump ends with this, so that the next lines up under the log's prefix.
constexpr std::string_view line_end = "\r\n\t\t\t\t\t\t\t\t\t";

class dump_lines {
public:
    explicit dump_lines(std::string_view class_name) : text_(std::string(class_name) + '=') { text_ += line_end; }

    dump_lines& line(std::string_view item) {
        text_ += item;
        text_ += line_end;
        return *this;
    }
    dump_lines& line(std::string_view label, std::uint32_t number) {
        return line(std::string(label) + std::to_string(number));
    }
    dump_lines& line(std::string_view label, const netid& id) { return line(std::string(label) + dump(id)); }

    dump_lines& netids(const repeated_ptr_field<netid>& ids) {
        for (const netid& id : ids) line(dump(id));
        return *this;
    }
    /// Nothing at all for an empty list.
    dump_lines& labelled_netids(std::string_view label, const repeated_ptr_field<netid>& ids) {
        if (!ids.empty()) line(label).netids(ids);
        return *this;
    }

    std::string text() const { return text_; }

private:
    std::string text_;
};

std::string_view yes_no(std::uint8_t flag) {
    return flag != 0 ? "yes" : "no";
}

} // namespace

std::string dump(const commandgetsn& command) {
    return dump_lines{command.class_name}
        .line("request netid: ", command.requestnetid)
        .labelled_netids("unusable sn list:", command.unusablesn)
        .text();
}

std::string dump(const commandgetsnresp& command) {
    return dump_lines{command.class_name}
        .line("result: ", command.result)
        .line("request netid: ", command.requestnetid)
        .labelled_netids("result sn list:", command.requestsn)
        .text();
}

std::string dump(const commandrelaygetsn& command) {
    return dump_lines{command.class_name}
        .line("relay times: ", command.relaytimes)
        .line("request netid: ", command.requestnetid)
        .labelled_netids("unusable sn list:", command.unusablesn)
        .text();
}

std::string dump(const commandrelaygetsnresp& command) {
    return dump_lines{command.class_name}
        .line("result: ", command.result)
        .line("relay times: ", command.relaytimes)
        .line("request netid: ", command.requestnetid)
        .labelled_netids("result sn list:", command.requestsn)
        .text();
}

std::string dump(const commandhandshake& command) {
    return dump_lines{command.class_name}
        .line("my netid: ", command.mynetid)
        .line("my tcp listen port: ", command.tcpport)
        .text();
}

std::string dump(const commandhandshakeresp& command) {
    return dump_lines{command.class_name}
        .line("result: ", command.result)
        .line("my netid: ", command.mynetid)
        .line("your netid: ", command.yournetid)
        .labelled_netids("your sn list:", command.yoursn)
        .labelled_netids("your sibling list:", command.yoursibling)
        .text();
}

std::string dump(const commandping& command) {
    std::string needs = "need sn list?";
    needs += yes_no(command.needsnlist);
    needs += "  need sibling list?";
    needs += yes_no(command.needsibilinglist);
    needs += "  need sn cache?";
    needs += yes_no(command.needsncache);
    return dump_lines{command.class_name}.line("my netid: ", command.netid).line(needs).text();
}

std::string dump(const commandpingresp& command) {
    return dump_lines{command.class_name}
        .line("my netid: ", command.mynetid)
        .line("your sn list:")
        .netids(command.yoursnlist)
        .line("your sibling list:")
        .netids(command.yoursibilinglist)
        .line(std::string("syn sibling complete?") + std::string(yes_no(command.sibilingfinish)))
        .line("your sn cache list:")
        .netids(command.sncache)
        .text();
}

std::string dump(const commandpromote& command) {
    return dump_lines{command.class_name}
        .line("new level: ", command.yournewlevel)
        .labelled_netids("your new sn list:", command.yourparentsn)
        .text();
}

std::string dump(const commandquit& command) {
    return dump_lines{command.class_name}.labelled_netids("your new sn list:", command.yoursn).text();
}

std::string dump(const commandchangesn& command) {
    return dump_lines{command.class_name}.netids(command.yoursnlist).text();
}

std::string dump(const commandsnjoin& command) {
    return dump_lines{command.class_name}.line("the join sn netid: ", command.netid).text();
}

std::string dump(const commandsnquit& command) {
    return dump_lines{command.class_name}.line("the quit sn netid: ", command.netid).text();
}

namespace {

template <class... Messages>
void build_reflections() {
    (static_cast<void>(Messages{}.reflection()), ...);
}

} // namespace

void register_overlay_messages() {
    build_reflections<ipport, intarray, netid, relaysninfo, cmdstatistic, signinfo, commandqueryfield,
                      commandqueryallfield, commandquerynewfield, commandqueryfieldresp, commandgetsn, commandgetsnresp,
                      commandrelaygetsn, commandrelaygetsnresp, commandhandshake, commandhandshakeresp,
                      commandismsgneed, commandping, commandpingresp, commandpromote, commandpromoteresp, commandsnjoin,
                      commandsnquit, commandismsgneedresp, commandmsg, commandpeercmdstatistic, commandsnstatistic,
                      commandsnstate, commandservercontrol, commandquit, commandchangesn>();
}

} // namespace vantrel::overlay
