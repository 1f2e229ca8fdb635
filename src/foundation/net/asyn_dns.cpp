#include "foundation/net/asyn_dns.h"

#include "foundation/async/framework_holder.h"
#include "foundation/com/string_setter.h"

namespace vantrel {

asyn_dns::asyn_dns() : resolver_(framework_holder::create(&IAsynFramework::CreateResolver)) {}

bool asyn_dns::resolve(asyn_io_operation& operation, std::string_view host_name) {
    return succeeded(
        resolver_->Resolve(operation.issue_as(operation_kind::resolve), chars_of(host_name), size32(host_name)));
}

std::optional<asyn_dns::resolution> asyn_dns::get_result(const asyn_io_operation& operation) {
    const auto answer = operation.result_object<IAsynResolution>();
    if (!answer) return std::nullopt;

    resolution found;
    found.host_name = fetch_text([&](IStringSetter* setter) { return answer->GetHostName(setter); }).value_or("");
    std::uint32_t count = 0;
    answer->GetSummary(&found.time_to_live, &count);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t ip = 0;
        if (succeeded(answer->GetAddress(index, &ip)))
            found.addresses.push_back(ip_to_string(ip_address::from_network_order(ip)));
    }
    return found;
}

} // namespace vantrel
