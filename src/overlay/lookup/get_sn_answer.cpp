/*
 * Reduces both commands to one `question` and takes it down a single path. The SN cache is asked
 * first: it yields either the final SNs or SNs of the field for the asker to try next. When it has
 * none, the question is relayed to other SNs together with the asker's socket, and when that is
 * not possible the answer is a failure. Whatever is returned as an answer has been counted as
 * sent, so the caller should not count it again.
 */
#include "overlay/lookup/get_sn_answer.h"

#include "overlay/common/overlay_network.h"
#include "overlay/lookup/lookup_exchange.h"
#include "overlay/lookup/me_relay_manager.h"
#include "overlay/lookup/sn_cache.h"
#include "overlay/stats/cmd_statistic_recorder.h"
#include "overlay/stats/p2p_network_stat.h"

#include <limits>
#include <vector>

namespace vantrel {
namespace {

using zr::component::format_stream::message;
using zr::component::format_stream::repeated_ptr_field;

/// How many SNs an answer names.
constexpr std::size_t answered_sns = 3;
/// A relayed question goes no further than this many hops: one more would wrap its counter to 0.
constexpr std::uint8_t max_relay_times = std::numeric_limits<std::uint8_t>::max();

/// What tells the two questions apart: how the answer is made, and how far the question has come.
struct question {
    // Refers into the command being answered, which must outlive the question; a relayed command
    // therefore gets copies.
    const overlay::netid& requested;
    const repeated_ptr_field<overlay::netid>& unusable;
    /// 0 for COMMAND_GET_SN.
    std::uint8_t relay_times;
    // Kept apart from the count, because a relayed question may itself arrive with a count of 0.
    bool relayed;
};

std::unique_ptr<message> make_answer(const question& asked, get_sn_result result, bool with_request = false,
                                     std::vector<overlay::netid> sns = {}) {
    std::unique_ptr<message> answer;
    const auto code = static_cast<std::uint8_t>(result);
    // Generic because the two reply types are filled alike. It moves the SNs out, so it can run
    // only once per answer.
    const auto fill = [&](auto& reply) {
        reply.result = code;
        if (with_request) reply.requestnetid = asked.requested;
        for (overlay::netid& sn : sns) reply.requestsn.push_back(std::move(sn));
    };
    if (asked.relayed) {
        auto reply = std::make_unique<overlay::commandrelaygetsnresp>();
        fill(*reply);
        // One hop back; a question that came without a count goes back with none.
        reply->relaytimes = asked.relay_times != 0 ? static_cast<std::uint8_t>(asked.relay_times - 1) : 0;
        answer = std::move(reply);
    } else {
        auto reply = std::make_unique<overlay::commandgetsnresp>();
        fill(*reply);
        answer = std::move(reply);
    }
    CmdStatisticRecorder::Instance().count_sent(answer->byte_size());
    return answer;
}

std::unique_ptr<message> answer(const question& asked, std::unique_ptr<P2pNetworkSocket>& socket) {
    const overlay::netid& requested = asked.requested;
    if (requested.field.empty()) {
        question unplaced = asked;
        unplaced.relay_times = 0; // a relayed answer to it counts no hops back
        return make_answer(unplaced, get_sn_result::failed);
    }

    // A level 0 id is looked up by its own fields, any other by those of its parent.
    const overlay::intarray key = requested.level == 0 ? requested.fields_to_level() : requested.parent_fields();
    // SNs that the asker has already failed with are left out, so that asking again brings it
    // others.
    const std::set<overlay::netid> excluded(asked.unusable.begin(), asked.unusable.end());
    std::set<overlay::netid> found;
    SnCache& cache = SnCache::Instance();
    if (cache.Select(key, found, excluded, answered_sns) && !found.empty()) {
        // When this process is not an SN for the key, it names those it found as the next ones to
        // ask. Otherwise the answer is final, and the SNs are chosen again by nearness to the
        // requested id.
        if (!cache.IsSnFor(key))
            return make_answer(asked, get_sn_result::field_sns, true, {found.begin(), found.end()});
        std::vector<overlay::netid> nearest;
        cache.SelectNearest(requested, nearest, answered_sns);
        return make_answer(asked, get_sn_result::sns, true, std::move(nearest));
    }

    overlay_network* network = the_overlay_network();
    std::set<overlay::ipport> addresses;
    if (!network || network->FindPeerSnAddresses(requested, addresses) != 0 || addresses.empty() || !socket)
        return make_answer(asked, get_sn_result::failed);
    // A count of 254 still goes out as 255; a question that arrives with 255 ends here.
    if (asked.relay_times == max_relay_times) return make_answer(asked, get_sn_result::failed);

    auto relayed = std::make_unique<overlay::commandrelaygetsn>();
    relayed->requestnetid = requested;
    relayed->unusablesn = asked.unusable;
    relayed->relaytimes = static_cast<std::uint8_t>(asked.relay_times + 1);
    // Moving the socket empties the caller's pointer, which together with the null result tells it
    // that there is nothing to send.
    MeRelayManager::Instance().Relay(std::move(socket), addresses, std::move(relayed));
    return nullptr;
}

} // namespace

std::unique_ptr<message> AnswerGetSn(const overlay::commandgetsn& request, std::unique_ptr<P2pNetworkSocket>& socket) {
    return answer({request.requestnetid, request.unusablesn, 0, false}, socket);
}

std::unique_ptr<message> AnswerRelayGetSn(const overlay::commandrelaygetsn& request,
                                          std::unique_ptr<P2pNetworkSocket>& socket) {
    // Recorded before the question is answered, so it counts whether the answer is found, fails or
    // is relayed again.
    P2pNetworkStat::Instance().relayed_get_sn_done(request.relaytimes);
    return answer({request.requestnetid, request.unusablesn, request.relaytimes, true}, socket);
}

} // namespace vantrel
