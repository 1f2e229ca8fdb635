#pragma once

#include "vantrel/structured_data.h"

namespace zrp2p {

/// The data store: a node whose children are the sections, kept in the file "vantrel_data.xml". Neither `load` nor
/// `save` throws for want of memory or of a file, and the store works in memory whatever they answer.
class stat_data : public virtual structured_data {
public:
    /// The component's own store, which lives as long as the module.
    static stat_data& instance();

    /// Creates the section when it is absent; all threads get the same node.
    virtual smart_ptr<structured_data> section(const std::string& name) = 0;

    /// Merges the file into the store, before any other use. Each directory is empty or ends with a separator.
    /// True when the store now has all that the file holds, which is so when there is no file.
    ///
    /// A file that is not understood is still the user's data. It is copied to "vantrel_data.xml.damaged", and the
    /// sections before the damage are merged. Where it cannot be read or copied, no save will touch it.
    virtual bool load(const std::string& file_directory, const std::string& library_directory) = 0;

    /// Replaces the file, or answers false and leaves it as it was. Other threads may use the store meanwhile.
    virtual bool save() = 0;
};

} // namespace zrp2p
