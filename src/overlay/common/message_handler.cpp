#include "overlay/common/message_handler.h"

#include "foundation/text/ascii.h"
#include "overlay/wire/dotted_text.h"
#include "platform/clock.h"

#include <utility>

namespace vantrel {
namespace {

enum timer : std::uint32_t { expiry_timer = 0 };
constexpr std::chrono::milliseconds expiry_interval{10000};

const std::string section = "P2pMessage";
const std::string count_key = "MessageNumber";
const std::string message_key = "Message_";
constexpr char separator = '#';

MessageHandler* the_handler = nullptr;

std::int64_t now_seconds() {
    return platform::calendar_time().time_since_epoch().count();
}

/// Seconds since the message was stored; a clock set back makes it new rather than expired.
std::int64_t age(const stored_message& message, std::int64_t now) {
    const std::int64_t elapsed = now - static_cast<std::int64_t>(message.time_stamp);
    return elapsed < 0 ? 0 : elapsed;
}

bool expired(const stored_message& message, std::int64_t now) {
    return age(message, now) > static_cast<std::int64_t>(message.lifetime);
}

/// "id#type#text#expiry#receiver". The text may hold the separator itself, so the id and the type are the first two
/// parts from the left, and the expiry and the receiver the first two from the right.
struct saved_parts {
    std::string_view id, type, text, expiry, receiver;
};

std::optional<saved_parts> split_saved(std::string_view value) {
    const std::size_t after_id = value.find(separator);
    if (after_id == std::string_view::npos) return std::nullopt;
    const std::size_t after_type = value.find(separator, after_id + 1);
    const std::size_t before_receiver = value.rfind(separator);
    if (after_type == std::string_view::npos || before_receiver <= after_type) return std::nullopt;
    const std::size_t before_expiry = value.rfind(separator, before_receiver - 1);
    if (before_expiry <= after_type) return std::nullopt;
    const auto between = [value](std::size_t from, std::size_t to) { return value.substr(from + 1, to - from - 1); };
    return saved_parts{value.substr(0, after_id), between(after_id, after_type), between(after_type, before_expiry),
                       between(before_expiry, before_receiver), value.substr(before_receiver + 1)};
}

std::string saved_text(const stored_message& message) {
    const std::uint64_t expiry = std::uint64_t{message.time_stamp} + message.lifetime;
    // A message without a receiver is kept with an empty one, which loads as none.
    const std::string receiver =
        message.receivers.empty() ? std::string() : overlay::dotted_list_text(message.receivers.front()).value_or("");
    std::string text = std::to_string(message.id);
    for (const std::string& part : {std::to_string(message.type), message.text, std::to_string(expiry), receiver})
        (text += separator) += part;
    return text;
}

} // namespace

MessageHandler& MessageHandler::Instance() {
    if (!the_handler) the_handler = new MessageHandler;
    return *the_handler;
}

MessageHandler* MessageHandler::existing() {
    return the_handler;
}

void MessageHandler::Destroy() {
    delete std::exchange(the_handler, nullptr);
}

MessageHandler::MessageHandler() {
    set_timer(expiry_interval, expiry_timer, timer_mode::repeating);
}

MessageHandler::~MessageHandler() = default;

void MessageHandler::on_timeout(std::uint32_t timer_id) {
    if (timer_id == expiry_timer) forget_expired();
}

void MessageHandler::forget_expired() {
    const std::int64_t now = now_seconds();
    std::erase_if(messages_, [now](const auto& entry) { return expired(entry.second, now); });
}

bool MessageHandler::add(const stored_message& message) {
    if (messages_.contains(message.id)) return true;
    if (messages_.size() >= most_held) forget_expired();
    if (messages_.size() >= most_held) return false;
    messages_.emplace(message.id, message);
    return true;
}

bool MessageHandler::has(std::uint32_t id) const {
    return messages_.contains(id);
}

bool MessageHandler::get(std::uint32_t id, stored_message& out) const {
    const auto found = messages_.find(id);
    const std::int64_t now = now_seconds();
    if (found == messages_.end() || expired(found->second, now)) return false;
    out = found->second;
    out.lifetime = static_cast<std::uint32_t>(out.lifetime - age(out, now));
    return true;
}

void MessageHandler::ids(std::vector<std::uint32_t>& out) const {
    for (const auto& [id, message] : messages_) out.push_back(id);
}

void MessageHandler::save() const {
    const std::int64_t now = now_seconds();
    std::int32_t saved = 0;
    for (const auto& [id, message] : messages_) {
        if (expired(message, now)) continue;
        setting::set_string(section, message_key + std::to_string(saved++), saved_text(message));
    }
    setting::set_int(section, count_key, saved);
}

void MessageHandler::load() {
    loaded_ = true;
    // Each key read that is missing is written back: a count that the store's own saves cannot have made stops short.
    const std::int32_t count = get_stored_count(section, count_key);
    const std::int64_t now = now_seconds();
    for (std::int32_t index = 0; index < count; ++index) {
        const std::string value = setting::get_string(section, message_key + std::to_string(index), "");
        const auto parts = split_saved(value);
        if (!parts) continue;
        const auto id = exact_number<std::uint32_t>(parts->id);
        const auto type = exact_number<std::uint16_t>(parts->type);
        const auto expiry = exact_number<std::int64_t>(parts->expiry);
        if (!id || !type || !expiry || *expiry <= now || *expiry - now > std::int64_t{UINT32_MAX}) continue;
        stored_message message;
        message.id = *id;
        message.type = *type;
        message.text = parts->text;
        message.time_stamp = static_cast<std::uint32_t>(now);
        message.lifetime = static_cast<std::uint32_t>(*expiry - now);
        if (!parts->receiver.empty()) message.receivers.push_back(overlay::parse_dotted_list(parts->receiver));
        add(message);
    }
}

} // namespace vantrel
