/*
 * Takes in streams, counts what each one sends for the time that its header asks, and answers with
 * the count. OnAccept lists a stream and starts it; from then on a completed receive posts the
 * next one. A timer ends the counting and sends the answer, while receives go on so that the
 * sender's close is noticed. An empty connection_ marks a stream as ended, and later callbacks
 * then do nothing. Ended streams stay in the list until the next accept or end_all.
 */
#include "bench/stream_counter.h"

#include "bench/operations.h"
#include "bench/stream_format.h"
#include "host/program/explain_error.h"
#include "host/program/process.h"

#include <algorithm>

namespace vantrel::bench {

using std::chrono::steady_clock;

/// One stream from a sender: its header, then the counted bytes, then the answer, and after it whatever the sender
/// still writes until it closes. It holds itself through its operations until it ends.
class counted_stream final : public com_object<IAsynIoOperationEvents, IAsynTimerEvents> {
public:
    counted_stream(com_ptr<IAsynFramework> framework, com_ptr<IP2pConnection> connection)
        : framework_(std::move(framework)),
          connection_(std::move(connection)),
          heading_(make_operation(*framework_, *this, stream_header::length)),
          acknowledging_(make_operation(*framework_, *this, stream_acknowledgement::length)),
          answering_(make_operation(*framework_, *this, stream_count::length)) {}

    void start() { receive(); }

    bool ended() const { return !connection_; }

    // Does nothing the second time, so the failure paths and end_all may both come here. The
    // caller needs a reference that outlasts the call, such as the one in streams_, because the
    // cancelled operations drop theirs while the connection is still to be closed.
    void end() {
        if (!connection_) return;
        framework_->KillAllTimers(this);
        framework_->CancelOperations(this); // they let go of this object
        std::exchange(connection_, nullptr)->Close();
    }

private:
    enum class phase { header, counting, answered };
    static constexpr std::uint32_t end_of_count = 1;

    // The pointer tells which operation is done. receiving_ is still empty while the header comes
    // in, and the acknowledgement matters only when it fails.
    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override {
        if (ended()) return S_OK;
        if (operation == heading_.get() || operation == receiving_.get()) on_received(outcome_of(*operation));
        if (operation == acknowledging_.get() && !outcome_of(*operation).ok())
            on_stream_end(outcome_of(*operation).error);
        if (operation == answering_.get()) on_answer_sent(outcome_of(*operation));
        return S_OK;
    }

    HRESULT OnTimer(std::uint32_t) noexcept override {
        if (ended() || phase_ != phase::counting) return S_OK;
        phase_ = phase::answered;
        // The time is measured, not taken from the header, because the timer may fire late:
        // 1,000,200,000 bytes in 10,002,000 microseconds still come out as 100 MB/s, though 10 s
        // were asked.
        count_ = {counted_, std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - started_)};
        count_.encode(buffer_of(*answering_));
        send_answer();
        return S_OK;
    }

    void receive() {
        // The header may come in pieces: after 3 of its 4 bytes, the next receive asks for 1 byte
        // at offset 3. Asking for no more keeps counted bytes out of the header's buffer.
        const std::uint32_t wanted = phase_ == phase::header ? stream_header::length - header_received_ : read_size;
        IAsynIoOperation& operation = phase_ == phase::header ? *heading_ : *receiving_;
        operation.SetDataRange(phase_ == phase::header ? header_received_ : 0, wanted);
        if (failed(connection_->Recv(&operation))) fail("the connection refused a receive");
    }

    void on_received(io_outcome outcome) {
        if (!outcome.ok() || outcome.bytes == 0) return on_stream_end(outcome.error);
        switch (phase_) {
        case phase::header:
            header_received_ += outcome.bytes;
            if (header_received_ == stream_header::length) start_counting();
            break;
        case phase::counting: counted_ += outcome.bytes; break;
        case phase::answered: break;
        }
        if (!ended()) receive();
    }

    void start_counting() {
        const auto header = stream_header::decode(buffer_of(*heading_));
        // OnComplete is noexcept, so an exception that got out of here would end the process.
        try {
            receiving_ = make_operation(*framework_, *this, read_size);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        // The phase changes before on_received posts the next receive, which therefore uses the
        // large buffer and is counted.
        phase_ = phase::counting;
        started_ = steady_clock::now();
        framework_->SetTimer(this, end_of_count, static_cast<std::uint32_t>(header.duration.count()), false);
        buffer_of(*acknowledging_)[0] = stream_acknowledgement::value;
        acknowledging_->SetDataRange(0, stream_acknowledgement::length);
        if (failed(connection_->Send(acknowledging_.get()))) fail("the connection refused a send");
    }

    void send_answer() {
        // A send may take only part of the answer: after 10 of the 16 bytes, the next one covers
        // the 6 from offset 10.
        answering_->SetDataRange(answer_sent_, stream_count::length - answer_sent_);
        if (failed(connection_->Send(answering_.get()))) fail("the connection refused a send");
    }

    void on_answer_sent(io_outcome outcome) {
        if (!outcome.ok()) return on_stream_end(outcome.error);
        answer_sent_ += outcome.bytes;
        if (answer_sent_ < stream_count::length) send_answer();
    }

    // The sender closes once it has the answer, so only an end before then is a failure.
    void on_stream_end(std::uint32_t error) {
        if (phase_ != phase::answered) {
            const std::string reason = error ? host::explain_error(error) : "the sender closed it";
            return fail("a stream ended after " + std::to_string(counted_) +
                        " bytes, before it was counted: " + reason);
        }
        const double seconds = std::chrono::duration<double>(count_.elapsed).count();
        host::print_error("counted " + std::to_string(count_.bytes) + " bytes in " + decimal(seconds, 3) +
                          " s: " + decimal(megabytes_per_second(count_.bytes, count_.elapsed), 2) + " MB/s");
        end();
    }

    // Callers that go on afterwards have to test ended() before they touch connection_, as
    // on_received does.
    void fail(std::string_view message) {
        host::print_error(message);
        end();
    }

    // Declared ahead of the operations, since their initializers use this member after the
    // parameter has been moved from.
    const com_ptr<IAsynFramework> framework_;
    com_ptr<IP2pConnection> connection_; // empty once the stream has ended
    const com_ptr<IAsynIoOperation> heading_;
    com_ptr<IAsynIoOperation> receiving_; // made once the header has come, so that an idle stream holds no large buffer
    const com_ptr<IAsynIoOperation> acknowledging_; // of one byte, which goes before the answer
    const com_ptr<IAsynIoOperation> answering_;

    phase phase_ = phase::header;
    std::uint32_t header_received_ = 0;
    std::uint64_t counted_ = 0;
    steady_clock::time_point started_;
    stream_count count_;
    std::uint32_t answer_sent_ = 0;
};

stream_counter::stream_counter(com_ptr<IAsynFramework> framework) : framework_(std::move(framework)) {}

// Dropping the list alone would not stop the streams, since their pending operations hold them
// too.
stream_counter::~stream_counter() {
    end_all();
}

HRESULT stream_counter::GetPriority(std::uint32_t* priority) noexcept {
    *priority = 0;
    return S_OK;
}

HRESULT stream_counter::Match(const std::uint8_t*, std::uint32_t) noexcept {
    return S_FALSE;
}

HRESULT stream_counter::OnAccept(IP2pConnection* connection) noexcept try {
    std::erase_if(streams_, [](const auto& stream) { return stream->ended(); });
    // Listed before it starts, so that a stream whose first receive is refused is still held while
    // it ends.
    const auto& stream = streams_.emplace_back(make_com<counted_stream>(framework_, com_ptr(connection)));
    stream->start();
    return S_OK;
} catch (const std::exception& error) {
    host::print_error(error.what());
    return E_FAIL;
}

void stream_counter::end_all() {
    for (const auto& stream : streams_) stream->end();
    streams_.clear();
}

} // namespace vantrel::bench
