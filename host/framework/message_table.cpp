#include "host/framework/message_table.h"

namespace vantrel::host {

HRESULT message_table::add_sink(IAsynMessageEvents& sink) {
    const auto lock = scheduler_.lock();
    if (scheduler_.closed()) return E_UNEXPECTED;
    if (mailbox& box = mailboxes_[&sink]; !box.sink) box.sink = com_ptr(&sink);
    return S_OK;
}

void message_table::remove_sink(IAsynMessageEvents* sink) {
    auto lock = scheduler_.lock();
    if (auto entry = mailboxes_.extract(sink)) drop(std::move(entry.mapped()), lock);
}

HRESULT message_table::post(IAsynMessageEvents* sink, const message& content) {
    const auto lock = scheduler_.lock();
    mailbox* box = find_open(sink);
    if (!box) return E_FAIL;
    scheduler_.enqueue(box->letters.emplace_back(*this, *box, content, nullptr));
    return S_OK;
}

HRESULT message_table::send(IAsynMessageEvents* sink, const message& content) {
    auto lock = scheduler_.lock();
    mailbox* box = find_open(sink);
    if (!box) return E_FAIL;

    if (scheduler_.on_own_thread()) {
        const com_ptr held = box->sink;
        lock.unlock();
        return held->OnMessage(content.id, content.param1, content.param2);
    }

    sender self;
    scheduler_.enqueue(box->letters.emplace_back(*this, *box, content, &self));
    while (!self.result) self.answered.wait(lock);
    return *self.result;
}

void message_table::cancel(IAsynMessageEvents* sink) {
    auto lock = scheduler_.lock();
    const auto found = mailboxes_.find(sink);
    if (found == mailboxes_.end()) return;
    drop({found->second.sink, std::exchange(found->second.letters, {})}, lock);
}

void message_table::clear() {
    for (auto lock = scheduler_.lock(); !mailboxes_.empty(); lock.lock())
        drop(std::move(mailboxes_.extract(mailboxes_.begin()).mapped()), lock);
}

message_table::mailbox* message_table::find_open(IAsynMessageEvents* sink) {
    const auto found = mailboxes_.find(sink);
    return found == mailboxes_.end() || scheduler_.closed() ? nullptr : &found->second;
}

void message_table::deliver_first(mailbox& box, scheduler_lock& lock) {
    com_ptr sink = box.sink;
    const message content = box.letters.front().content;
    sender* waiting = box.letters.front().waiting;
    box.letters.pop_front();
    lock.unlock();

    const HRESULT result = sink->OnMessage(content.id, content.param1, content.param2);
    sink.reset(); // the sender may go on to unload the sink's code
    answer(waiting, result);
}

void message_table::drop(mailbox taken, scheduler_lock& lock) {
    for (letter& each : taken.letters) scheduler_.withdraw(each);
    lock.unlock();

    for (const letter& each : taken.letters)
        taken.sink->OnFreeMessage(each.content.id, each.content.param1, each.content.param2);
    taken.sink.reset();
    for (const letter& each : taken.letters) answer(each.waiting, E_ABORT);
}

void message_table::answer(sender* waiting, HRESULT result) {
    if (!waiting) return;
    const auto lock = scheduler_.lock();
    waiting->result = result;
    waiting->answered.notify_one();
}

} // namespace vantrel::host
