#pragma once

#include "foundation/store/data_store_converter.h"
#include "foundation/store/stat_data.h"
#include "foundation/store/structured_data_impl.h"

namespace zrp2p {

class stat_data_impl final : public stat_data, public structured_data_impl {
public:
    node_ptr section(const std::string& name) override;
    bool load(const std::string& file_directory, const std::string& library_directory) override;
    bool save() override;

private:
    enum class load_outcome { complete, damaged_and_copied, file_at_risk };

    load_outcome load_file();
    bool merge(const std::string& text);

    std::mutex file_lock_; // guards what follows; taken before any node's lock
    std::unique_ptr<vantrel::data_store_converter> converter_;
    std::string file_path_;
    bool may_replace_file_ = false;
};

} // namespace zrp2p
