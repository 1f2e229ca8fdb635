#pragma once

#include "host/framework/scheduler.h"
#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

#include <condition_variable>
#include <list>

namespace vantrel::host {

struct message {
    std::uint32_t id;
    std::uintptr_t param1, param2;
};

/// The registered message sinks and the messages that wait for each. Any thread may call it.
class message_table {
public:
    explicit message_table(scheduler& owner) : scheduler_(owner) {}

    HRESULT add_sink(IAsynMessageEvents& sink);
    void remove_sink(IAsynMessageEvents* sink);
    HRESULT post(IAsynMessageEvents* sink, const message& content);
    HRESULT send(IAsynMessageEvents* sink, const message& content);
    void cancel(IAsynMessageEvents* sink);
    void clear();

private:
    struct mailbox;

    /// A thread that waits in `send`.
    struct sender {
        std::condition_variable answered;
        std::optional<HRESULT> result;
    };

    struct letter final : task {
        letter(message_table& owner, mailbox& to, const message& text, sender* from)
            : table(owner), box(to), content(text), waiting(from) {}
        void run(scheduler_lock& lock) override { table.deliver_first(box, lock); }

        message_table& table;
        mailbox& box;
        message content;
        sender* waiting;
    };

    struct mailbox {
        com_ptr<IAsynMessageEvents> sink;
        std::list<letter> letters;
    };

    mailbox* find_open(IAsynMessageEvents* sink);
    void deliver_first(mailbox& box, scheduler_lock& lock);
    /// Gives up the lock, to call the sink.
    void drop(mailbox taken, scheduler_lock& lock);
    void answer(sender* waiting, HRESULT result);

    scheduler& scheduler_;
    std::map<IAsynMessageEvents*, mailbox> mailboxes_;
};

} // namespace vantrel::host
