#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// The keys of a peer record. Signalling commands describe peers with the same ones.
namespace peer_key {
inline constexpr const char* capability = "CF";
inline constexpr const char* field_id = "FI";
inline constexpr const char* ip = "IP";
inline constexpr const char* level = "LV";
inline constexpr const char* peer_id = "PI";
inline constexpr const char* tcp_port = "TP";
inline constexpr const char* udp_port = "UP";
} // namespace peer_key

/// Decimal numbers joined by dots.
std::string field_id_to_text(std::span<const std::uint32_t> field_id);
/// Empty pieces are skipped, and a piece that is no number counts as 0.
std::vector<std::uint32_t> field_id_from_text(std::string_view text);

/// A peer's address record, in the form that hosts pass to each other as text.
class peer_descriptor {
public:
    peer_descriptor() = default;
    peer_descriptor(std::string peer_id, std::vector<std::uint32_t> field_id, std::uint8_t level, std::string ip,
                    std::uint16_t tcp_port, std::uint16_t udp_port, std::uint32_t capability);
    /// Never fails: what cannot be read stays empty or 0, and a number keeps the low bits that fit.
    explicit peer_descriptor(std::string_view text);

    /// A bencoded dictionary.
    std::string to_text() const;

    const std::string& peer_id() const { return peer_id_; }
    const std::vector<std::uint32_t>& field_id() const { return field_id_; }
    std::uint8_t level() const { return level_; }
    const std::string& ip() const { return ip_; }
    std::uint16_t tcp_port() const { return tcp_port_; }
    std::uint16_t udp_port() const { return udp_port_; }
    /// Bits without a meaning are carried unchanged.
    std::uint32_t capability() const { return capability_; }

    /// The peer does not see itself at exactly one public address.
    bool behind_nat() const { return has(behind_nat_bit); }
    /// It takes direct connections all the same.
    bool directly_reachable() const { return has(directly_reachable_bit); }
    /// Its UDP probe went unanswered.
    bool udp_disabled() const { return has(udp_disabled_bit); }

    void set_behind_nat(bool value) { set(behind_nat_bit, value); }
    void set_udp_disabled(bool value) { set(udp_disabled_bit, value); }

    friend bool operator==(const peer_descriptor&, const peer_descriptor&) = default;

private:
    static constexpr std::uint32_t behind_nat_bit = 1;
    static constexpr std::uint32_t directly_reachable_bit = 2;
    static constexpr std::uint32_t udp_disabled_bit = 4;

    bool has(std::uint32_t bit) const { return (capability_ & bit) != 0; }
    void set(std::uint32_t bit, bool value) { capability_ = value ? capability_ | bit : capability_ & ~bit; }

    std::string peer_id_;
    std::vector<std::uint32_t> field_id_;
    std::uint8_t level_ = 0;
    std::string ip_;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t udp_port_ = 0;
    std::uint32_t capability_ = 0;
};

} // namespace vantrel
