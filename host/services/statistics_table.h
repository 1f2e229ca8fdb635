#pragma once

#include "vantrel/com_object.h"
#include "vantrel/host.h"

#include <string>
#include <variant>
#include <vector>

namespace vantrel::host {

struct statistic {
    std::string name;
    std::string value; ///< a number is in decimal

    friend bool operator==(const statistic&, const statistic&) = default;
};

/// The class CLSID_StatisticsData. A key holds one value, and keeps the place at which it was first set.
class statistics_table final : public com_object<IStatisticsData> {
public:
    /// Every value as "SECTION.KEY", and a child's values as "SECTION.KEY.KEY".
    std::vector<statistic> values() const;

    HRESULT SetSection(std::uint32_t name_length, const char* name) noexcept override;
    HRESULT GetSection(IStringSetter* name) noexcept override;
    HRESULT SetUInt64(std::uint32_t key_length, const char* key, std::uint64_t value) noexcept override;
    HRESULT SetInt32(std::uint32_t key_length, const char* key, std::int32_t value) noexcept override;
    HRESULT SetString(std::uint32_t key_length, const char* key, std::uint32_t value_length,
                      const char* value) noexcept override;
    /// Gives numbers too, in decimal.
    HRESULT GetString(std::uint32_t key_length, const char* key, IStringSetter* value) noexcept override;
    /// The child must be of this class.
    HRESULT SetChild(std::uint32_t key_length, const char* key, IStatisticsData* child) noexcept override;
    HRESULT GetChild(std::uint32_t key_length, const char* key, IStatisticsData** child) noexcept override;

private:
    using content = std::variant<std::string, com_ptr<statistics_table>>;
    struct entry {
        std::string key;
        content value;
    };

    void store(std::string_view key, content value);
    template <class Value>
    const Value* find(std::string_view key) const;
    void append_values(const std::string& prefix, std::vector<statistic>& values) const;

    std::string section_;
    std::vector<entry> entries_;
};

} // namespace vantrel::host
