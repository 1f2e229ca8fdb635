#pragma once

#include "vantrel/ref_counted.h"

#include <string>

namespace zrp2p {

/// A node of named integers, strings and child nodes; one name may stand for one of each. Any thread may use it.
/// A getter that answers false leaves its out value alone.
class VANTREL_EXPORT structured_data : public virtual ref_counted {
public:
    static smart_ptr<structured_data> create_structured_data();

    structured_data();
    structured_data(const structured_data& other);
    structured_data& operator=(const structured_data& other);
    ~structured_data() override;

    /// Integers are kept in 64 bits, of which this gives the low 32.
    virtual bool get_int32(const std::string& name, std::int32_t& value) const = 0;
    virtual bool set_int32(const std::string& name, std::int32_t value) = 0;
    virtual bool get_int64(const std::string& name, std::int64_t& value) const = 0;
    virtual bool set_int64(const std::string& name, std::int64_t value) = 0;
    virtual bool get_string(const std::string& name, std::string& value) const = 0;
    virtual bool set_string(const std::string& name, const std::string& value) = 0;
    /// A child may be null. Nodes that hold each other in a circle live until the circle is broken.
    virtual bool get_child(const std::string& name, smart_ptr<structured_data>& child) const = 0;
    virtual bool set_child(const std::string& name, smart_ptr<structured_data> child) = 0;

    virtual bool get_attached(smart_ptr<structured_data>& object) const = 0;
    /// Makes the node a mere holder of `object`, for good: every operation above `get_attached` then answers false.
    /// Fails when the node holds an object already.
    virtual bool attach(smart_ptr<structured_data> object) = 0;
    virtual bool is_attached() const = 0;
};

} // namespace zrp2p
