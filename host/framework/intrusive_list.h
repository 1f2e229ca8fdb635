#pragma once

namespace vantrel::host {

/// A place in at most one `intrusive_list`. It leaves in constant time, without knowing which list that is.
class list_node {
public:
    list_node() = default;
    list_node(const list_node&) = delete;
    list_node& operator=(const list_node&) = delete;

    bool linked() const { return next_ != this; }

    void unlink() {
        previous_->next_ = next_;
        next_->previous_ = previous_;
        previous_ = next_ = this;
    }

private:
    template <class>
    friend class intrusive_list;

    list_node* previous_ = this;
    list_node* next_ = this;
};

/// A queue that neither owns nor allocates. An element must leave it before it is destroyed.
template <class T>
class intrusive_list {
public:
    bool empty() const { return !ends_.linked(); }
    T& front() const { return static_cast<T&>(*ends_.next_); }

    void push_back(T& element) {
        list_node& node = element;
        node.previous_ = ends_.previous_;
        node.next_ = &ends_;
        ends_.previous_->next_ = &node;
        ends_.previous_ = &node;
    }

private:
    list_node ends_;
};

} // namespace vantrel::host
