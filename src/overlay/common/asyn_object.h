// What a TCP connection of the overlay reports to its owner, and the owner's side of it.
#pragma once

#include "foundation/format_stream/message.h"

#include <cstdint>
#include <memory>

namespace vantrel {

enum class note_kind : std::uint32_t { connected = 1, sent = 2, received = 3, failure = 4 };

class Notification {
public:
    virtual ~Notification() = default;

    note_kind kind() const { return kind_; }
    /// The command that arrived; null unless the kind is `received`.
    zr::component::format_stream::message* command() const { return command_.get(); }
    std::unique_ptr<zr::component::format_stream::message> take_command() { return std::move(command_); }

protected:
    explicit Notification(note_kind kind, std::unique_ptr<zr::component::format_stream::message> command = nullptr)
        : kind_(kind), command_(std::move(command)) {}

private:
    note_kind kind_;
    std::unique_ptr<zr::component::format_stream::message> command_;
};

class ConnectPeerNote final : public Notification {
public:
    ConnectPeerNote() : Notification(note_kind::connected) {}
};

class SendCommandNote final : public Notification {
public:
    SendCommandNote() : Notification(note_kind::sent) {}
};

class RecvCommandNote final : public Notification {
public:
    explicit RecvCommandNote(std::unique_ptr<zr::component::format_stream::message> command)
        : Notification(note_kind::received, std::move(command)) {}
};

class BadCreatorNote final : public Notification {
public:
    BadCreatorNote() : Notification(note_kind::failure) {}
};

/// Hears the notes of its connection. After a failure note it ignores the rest, unless told otherwise. A note may be
/// the last thing its connection does: the owner may close or delete it from here.
class AsynObject {
public:
    AsynObject() = default;
    AsynObject(const AsynObject&) = delete;
    AsynObject& operator=(const AsynObject&) = delete;
    virtual ~AsynObject() = default;

    virtual void on_note(std::unique_ptr<Notification> note) {
        if (ignore_ != 0) return;
        if (note->kind() == note_kind::failure) {
            ignore_ = 1;
            return;
        }
        handle_note(*note);
    }
    virtual void set_ignore(std::uint32_t ignore) { ignore_ = ignore; }

protected:
    virtual void handle_note(Notification& note) = 0;

private:
    std::uint32_t ignore_ = 0;
};

} // namespace vantrel
