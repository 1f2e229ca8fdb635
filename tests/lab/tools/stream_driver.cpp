// Many streams through the plug-in from one process, for the lab's tests under load. One process serves: every
// stream that reaches it is echoed back. Another opens streams to it in batches, writes a pattern of its own into
// each and checks every byte that comes back.
#include "bench/operations.h"
#include "bench/peer_record.h"
#include "foundation/com/string_setter.h"
#include "host/program/explain_error.h"
#include "host/program/host_options.h"
#include "host/program/line_reader.h"
#include "host/program/plugin_host.h"
#include "host/program/process.h"
#include "host/program/status.h"
#include "vantrel/com_object.h"
#include "vantrel/connection.h"

#include <CLI/CLI.hpp>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <list>
#include <sstream>
#include <vector>

using namespace vantrel;
using namespace vantrel::host;
using bench::buffer_of;
using bench::direct_record;
using bench::io_outcome;
using bench::make_operation;
using bench::outcome_of;

namespace {

// Puts many streams through the plug-in at once and proves that each byte comes back as it was
// sent. The serving side accepts connections and returns what it receives; the opening side runs
// batches whose streams send a computed pattern and compare the echo with the same computation.
// Completion callbacks drive both sides: a stream moves from one operation to the next, and a
// finished one reports to its batch, which then starts another. The console owns the service and
// the batches, all of which use the plug-in host, so the console must be destroyed before the
// host.
constexpr const char* description = "Serves echoed streams through the plug-in, or opens many and checks each.";
constexpr const char* footer = R"(Commands:
  serve                                       echo every stream that reaches this node; answers "RECORD APP_ID"
  open RECORD APP_ID OPTION COUNT AT_ONCE BYTES [hold]
                                              opens COUNT streams, AT_ONCE of them at a time, writes BYTES into
                                              each and checks what comes back; with hold, none closes before all
                                              are checked. Its result comes on standard error:
                                              "batch N: ok = A, failed = F, peak = P, seconds = S[, first failure: ...]"
  streams                                     "echoing = E, echoed = T, peak = P, checking = C"
  memory                                      gives the heap's free pages back to the system, then answers
                                              "heap_in_use = BYTES", what the allocator has handed out, mapped blocks among it
  status                                      ports, neighbours in the overlay, counters
Anything else is answered "unknown command".)";

constexpr std::string_view unknown_command = "unknown command";
// The buffer size of every operation here, so no data range may reach beyond it: 16,384 bytes.
constexpr std::uint32_t piece_size = 16 * 1024;
/// For a whole batch: only a fault takes this long.
constexpr std::chrono::minutes batch_patience{10};

// Spreads the bits so that inputs next to each other give unlike results. Each step can be undone
// (the multipliers are odd and the arithmetic wraps at 64 bits), so different inputs never give
// the same result.
std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27U)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31U);
}

/// The byte at `offset` of the stream that `seed` names: no two streams of a run carry the same bytes.
std::uint8_t pattern_byte(std::uint64_t seed, std::uint64_t offset) {
    // One mixed word serves eight bytes, lowest first: offset 19 lies in word 2 as byte 3, so that
    // word is shifted right by 24 bits. As any byte can be computed from its position alone, the
    // receiving side needs no copy of what was sent.
    return static_cast<std::uint8_t>(mixed((seed << 40U) ^ (offset / 8)) >> (8 * (offset % 8)));
}

// `offset` is a position in the stream, not in the buffer, so a piece continues the pattern where
// the one before it stopped.
void fill_pattern(std::uint64_t seed, std::uint64_t offset, mutable_bytes to) {
    for (std::size_t index = 0; index < to.size(); ++index) to[index] = pattern_byte(seed, offset + index);
}

// Counts arrivals only; whoever ends an item lowers `live` itself.
struct live_count {
    std::uint64_t live = 0;
    std::uint64_t total = 0;
    std::uint64_t peak = 0;

    void add() {
        ++total;
        // Raises `live` before comparing, so the new item counts towards the peak: with live and
        // peak both at 2, both become 3.
        peak = std::max(peak, ++live);
    }
};

/// One stream that reaches the server: what it receives goes back as it is, until the peer closes.
class echoed_stream final : public com_object<IAsynIoOperationEvents> {
public:
    echoed_stream(IAsynFramework& framework, com_ptr<IP2pConnection> connection, live_count& count)
        : framework_(framework),
          connection_(std::move(connection)),
          count_(count),
          operation_(make_operation(framework, *this, piece_size)) {
        // Counted on construction, even if the first receive is then refused; end() takes it off
        // `live` again.
        count_.add();
    }

    // The empty connection is the only mark of an ended stream; the service looks for it when it
    // clears its list.
    bool ended() const { return !connection_; }

    void start() { receive(); }

    // May be called again: only the first call finds a connection, so `live` is lowered once.
    void end() {
        if (!connection_) return;
        --count_.live;
        framework_.CancelOperations(this);
        // The member is emptied before Close runs, so a call back into this object from there
        // finds the stream ended.
        std::exchange(connection_, nullptr)->Close();
    }

private:
    // The one operation serves both directions in turn: a receive, then as many sends as it takes
    // to return that piece, then the next receive. Nothing new is read before the piece has gone
    // out, so its buffer is not overwritten early.
    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override {
        if (ended()) return S_OK;
        const io_outcome outcome = outcome_of(*operation);
        // A receive of no bytes is the peer's close, and a send of no bytes makes no progress;
        // either ends the stream just as an error does.
        if (!outcome.ok() || outcome.bytes == 0) {
            end();
            return S_OK;
        }
        if (receiving_) {
            receiving_ = false;
            received_ = outcome.bytes;
            sent_ = 0;
            send();
        } else {
            // A send may move only part of the piece: of 10,000 bytes received and 6,000 sent, the
            // next range starts at 6,000 and is 4,000 long.
            sent_ += outcome.bytes;
            if (sent_ < received_)
                send();
            else
                receive();
        }
        return S_OK;
    }

    void receive() {
        receiving_ = true;
        // Sets the whole buffer again, because a send has narrowed the range of this same
        // operation.
        operation_->SetDataRange(0, piece_size);
        if (failed(connection_->Recv(operation_.get()))) end();
    }

    void send() {
        operation_->SetDataRange(sent_, received_ - sent_);
        if (failed(connection_->Send(operation_.get()))) end();
    }

    IAsynFramework& framework_;
    com_ptr<IP2pConnection> connection_; // empty once it has ended
    live_count& count_;
    const com_ptr<IAsynIoOperation> operation_;
    // Tells which kind of operation is under way, since both complete through the same object.
    bool receiving_ = false;
    std::uint32_t received_ = 0;
    std::uint32_t sent_ = 0;
};

// Owns the echoed streams and their counts. A stream that ends stays in the list, without its
// connection, until the next accept or sweep releases it.
class echo_service final : public com_object<IP2pConnectionAcceptor> {
public:
    explicit echo_service(IAsynFramework& framework) : framework_(framework) {}

    HRESULT GetPriority(std::uint32_t* priority) noexcept override {
        *priority = 0;
        return S_OK;
    }
    /// Claims nothing: callers name the app_id.
    HRESULT Match(const std::uint8_t*, std::uint32_t) noexcept override { return S_FALSE; }

    // The function-level try turns an exception, such as a failed allocation, into E_FAIL; leaving
    // a noexcept function with it would end the process.
    HRESULT OnAccept(IP2pConnection* connection) noexcept override try {
        std::erase_if(streams_, [](const auto& stream) { return stream->ended(); });
        // The list takes its reference before the stream starts. If the first receive is refused,
        // the stream is already marked as ended and goes at the next clearing.
        streams_.push_back(make_com<echoed_stream>(framework_, com_ptr(connection), count_));
        streams_.back()->start();
        return S_OK;
    } catch (const std::exception& error) {
        print_error(error.what());
        return E_FAIL;
    }

    /// Lets go of the streams that have ended, so that what is left in memory is what still runs.
    void sweep() {
        std::erase_if(streams_, [](const auto& stream) { return stream->ended(); });
    }

    void end_all() {
        for (const auto& stream : streams_) stream->end();
        streams_.clear();
    }

    const live_count& count() const { return count_; }

private:
    IAsynFramework& framework_;
    std::vector<com_ptr<echoed_stream>> streams_;
    live_count count_;
};

// `bytes` is for each stream, not for the batch: 100 streams of 1,000 bytes send 100,000 in all.
// `at_once` limits the streams still being checked; those held open afterwards do not count
// against it.
struct batch_order {
    std::string record;
    std::uint32_t app_id = 0;
    std::uint32_t option = 0;
    std::uint32_t count = 0;
    std::uint32_t at_once = 0;
    std::uint32_t bytes = 0;
    bool hold = false;
};

// Needed because a stream refers to its batch and the batch in turn creates streams; the stream's
// methods that call the batch are defined after it.
class batch;

/// One stream of a batch: it writes its pattern and checks that the same bytes come back.
class checked_stream final : public com_object<IAsynIoOperationEvents> {
public:
    checked_stream(batch& owner, IAsynFramework& framework, std::uint64_t seed, std::uint32_t bytes)
        : owner_(owner),
          framework_(framework),
          seed_(seed),
          bytes_(bytes),
          sending_(make_operation(framework, *this, piece_size)),
          receiving_(make_operation(framework, *this, piece_size)) {}

    void start(IKorvaneTransferLayer& layer, const batch_order& order);
    // Can be repeated, and also serves a stream that never got a connection.
    void close() {
        framework_.CancelOperations(this);
        if (connection_) std::exchange(connection_, nullptr)->Close();
    }

private:
    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override;
    void on_received(io_outcome outcome, const_bytes buffer);
    void on_sent(io_outcome outcome);

    void send_more();
    void receive_more();
    void fail(std::string reason);
    void succeed();

    batch& owner_;
    IAsynFramework& framework_;
    const std::uint64_t seed_;
    const std::uint32_t bytes_;
    com_ptr<IP2pConnection> connection_;
    const com_ptr<IAsynIoOperation> sending_; // connects first
    const com_ptr<IAsynIoOperation> receiving_;
    bool connected_ = false;
    // Set with the stream's one report to its batch; completions that arrive later are ignored.
    bool done_ = false;
    // Counts over the whole stream, while the two fields below describe only the piece now in the
    // buffer.
    std::uint32_t sent_ = 0;
    std::uint32_t piece_sent_ = 0;
    std::uint32_t piece_length_ = 0;
    // Bytes that came back and matched, and so also the stream position of the next byte to
    // compare.
    std::uint32_t checked_ = 0;
};

/// Streams to one server, a number of them at a time, until all have been checked; then it reports on standard error.
class batch final : public com_object<IAsynTimerEvents> {
public:
    batch(plugin_host& host, std::uint32_t number, batch_order order)
        : host_(host), framework_(*host.loop().framework()), number_(number), order_(std::move(order)) {}

    void start() {
        started_ = std::chrono::steady_clock::now();
        const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(batch_patience);
        // Ten minutes are 600,000 ms, well within 32 bits. The timer is set before the first
        // streams start, because they may all fail at once and finish the batch inside fill(); a
        // timer set after that would no longer be killed by finish().
        framework_.SetTimer(this, deadline_timer, static_cast<std::uint32_t>(patience.count()), false);
        fill();
    }

    bool finished() const { return finished_; }
    std::uint64_t checking() const { return count_.live; }

    // Closes what is open without a report. `retired_` is left as it is: when the last stream
    // finishes the batch, that stream is in there and still on the stack.
    void end() {
        framework_.KillAllTimers(this);
        for (const auto& stream : running_) stream->close();
        for (const auto& stream : held_) stream->close();
        running_.clear();
        held_.clear();
    }

    // Called once by each stream, with an empty `failure` for success. It books the result, then
    // closes or holds the stream, and either finishes the batch or fills the free place.
    void on_stream_done(checked_stream& stream, std::string failure) {
        // Closing the streams in finish() can bring late reports, which must not change the
        // result.
        if (finished_) return;
        const auto found =
            std::ranges::find_if(running_, [&](const auto& running) { return running.get() == &stream; });
        if (found == running_.end()) return;
        // The stream that calls is still on the stack: the one before it may go now, and this one goes later.
        retired_.clear();
        const com_ptr<checked_stream>& done = retired_.emplace_back(*found);
        running_.erase(found);
        if (failure.empty()) {
            ++succeeded_;
        } else {
            // Counts every failure but keeps the reason of the first alone.
            if (failed_++ == 0) first_failure_ = std::move(failure);
        }
        // Holding stops with the first failure: streams checked after it are closed at once, while
        // those already held stay open until the batch ends.
        if (order_.hold && failed_ == 0) {
            held_.push_back(done);
        } else {
            done->close();
            // Held streams stay in `live`, and that shows in the peak: 100 streams, 10 at a time,
            // reach a peak of 100 with hold and no failure, but at most 10 without.
            --count_.live;
        }
        if (succeeded_ + failed_ == order_.count) return finish();
        fill();
    }

private:
    static constexpr std::uint32_t deadline_timer = 1;

    HRESULT OnTimer(std::uint32_t) noexcept override {
        if (!finished_) {
            // Whatever has not ended counts as failed, so the two sums again make up the order: of
            // 100 streams with 90 good and 4 failed, 6 are added.
            failed_ += order_.count - succeeded_ - failed_;
            if (first_failure_.empty()) first_failure_ = "the batch did not end in time";
            finish();
        }
        return S_OK;
    }

    // Starting a stream can fail at once and come back through on_stream_done() into this method,
    // or even finish the batch. The condition is therefore read afresh before each stream.
    void fill() {
        while (!finished_ && running_.size() < order_.at_once && started_streams_ < order_.count) {
            const std::uint64_t seed = (std::uint64_t{number_} << 24U) + started_streams_++;
            // A copy: a stream that fails at once leaves the list before `start` returns.
            const com_ptr<checked_stream> stream =
                running_.emplace_back(make_com<checked_stream>(*this, framework_, seed, order_.bytes));
            // Comes before the start, since a stream that fails in it lowers `live` before the
            // call returns.
            count_.add();
            stream->start(host_.layer(), order_);
        }
    }

    void finish() {
        // Set before the streams are closed, so that on_stream_done() turns away what the closing
        // sets off.
        finished_ = true;
        end();
        // end() closes streams without counting them off, so the count is cleared here and the
        // finished batch shows nothing as being checked.
        count_.live = 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::ostringstream report;
        report << "batch " << number_ << ": ok = " << succeeded_ << ", failed = " << failed_
               << ", peak = " << count_.peak << ", seconds = " << std::fixed << std::setprecision(1) << seconds;
        if (!first_failure_.empty()) report << ", first failure: " << first_failure_;
        // Goes to standard error, as the report can come at any moment and would otherwise mix
        // with the answers to commands.
        print_error(report.str());
    }

    plugin_host& host_;
    IAsynFramework& framework_;
    const std::uint32_t number_;
    const batch_order order_;
    std::chrono::steady_clock::time_point started_;
    std::list<com_ptr<checked_stream>> running_;
    std::vector<com_ptr<checked_stream>> held_; // checked, kept open until all are
    // Keeps the stream that finished last, because its own callback is still running when the
    // batch takes it off the list.
    std::vector<com_ptr<checked_stream>> retired_;
    live_count count_;
    std::uint32_t started_streams_ = 0;
    std::uint32_t succeeded_ = 0;
    std::uint32_t failed_ = 0;
    std::string first_failure_;
    bool finished_ = false;
};

// Asks the plug-in for a connection, then connects it with the sending operation, whose completion
// leads to on_sent(). A failure here reaches the batch before this method returns.
void checked_stream::start(IKorvaneTransferLayer& layer, const batch_order& order) {
    const HRESULT made = layer.Connect(static_cast<std::uint32_t>(order.record.size()), order.record.data(),
                                       order.app_id, order.option, connection_.put());
    if (failed(made) || !connection_) return fail("the plug-in made no connection");
    if (failed(connection_->Connect(sending_.get(), 0, nullptr, 0, 0))) fail("the connection refused to connect");
}

HRESULT checked_stream::OnComplete(IAsynIoOperation* operation) noexcept {
    // The other direction may still have had an operation under way when the stream ended; its
    // completion no longer matters.
    if (done_) return S_OK;
    const io_outcome outcome = outcome_of(*operation);
    if (operation == receiving_.get())
        on_received(outcome, buffer_of(*operation));
    else
        on_sent(outcome);
    return S_OK;
}

void checked_stream::on_received(io_outcome outcome, const_bytes buffer) {
    if (!outcome.ok())
        return fail("the stream failed after " + std::to_string(checked_) +
                    " bytes back: " + explain_error(outcome.error));
    // A receive is asked for only while bytes are still due, so a close at this point is always
    // too early.
    if (outcome.bytes == 0) return fail("the server closed after " + std::to_string(checked_) + " bytes");
    const const_bytes got = buffer.first(outcome.bytes);
    for (std::size_t index = 0; index < got.size(); ++index) {
        // The position counts from the start of the stream: with 16,384 bytes checked, index 5 is
        // byte 16,389.
        if (got[index] != pattern_byte(seed_, checked_ + index))
            return fail("byte " + std::to_string(checked_ + index) + " came back changed");
    }
    checked_ += outcome.bytes;
    // The pattern has no end, so surplus bytes could match it too; only the count shows them.
    if (checked_ > bytes_) return fail("more came back than was sent");
    if (checked_ == bytes_) return succeed();
    receive_more();
}

// The first completion of the sending operation is that of the connect.
void checked_stream::on_sent(io_outcome outcome) {
    if (!outcome.ok()) return fail("cannot connect or send: " + explain_error(outcome.error));
    // The connect moves no data, so its byte count is not looked at. From here on sending and
    // receiving run side by side: the server reads nothing while it returns a piece, so a client
    // that wrote everything before reading could bring both to a halt.
    if (!connected_) {
        connected_ = true;
        send_more();
        return receive_more();
    }
    if (outcome.bytes == 0) return fail("a send moved nothing");
    piece_sent_ += outcome.bytes;
    sent_ += outcome.bytes;
    send_more();
}

// Sends the rest of the current piece, or computes the next one once that has gone. For 40,000
// bytes the pieces are 16,384, 16,384 and 7,232 long. Both piece fields start at 0, so the first
// call prepares the first piece.
void checked_stream::send_more() {
    if (piece_sent_ == piece_length_) {
        // Everything is sent, which is not yet success: the receiving side decides that when the
        // last byte has come back.
        if (sent_ == bytes_) return;
        piece_length_ = std::min(piece_size, bytes_ - sent_);
        piece_sent_ = 0;
        fill_pattern(seed_, sent_, buffer_of(*sending_).first(piece_length_));
    }
    // After a partial send only the remainder goes out: with 10,000 of 16,384 bytes moved, the
    // range is 6,384 bytes from 10,000.
    sending_->SetDataRange(piece_sent_, piece_length_ - piece_sent_);
    if (failed(connection_->Send(sending_.get()))) fail("the connection refused a send");
}

void checked_stream::receive_more() {
    receiving_->SetDataRange(0, piece_size);
    if (failed(connection_->Recv(receiving_.get()))) fail("the connection refused a receive");
}

void checked_stream::fail(std::string reason) {
    // The first result stands: whichever of fail() and succeed() comes first sets the mark, and
    // later calls return without a report.
    if (std::exchange(done_, true)) return;
    owner_.on_stream_done(*this, std::move(reason));
}

void checked_stream::succeed() {
    if (std::exchange(done_, true)) return;
    owner_.on_stream_done(*this, {});
}

class driver_console {
public:
    explicit driver_console(plugin_host& host) : host_(host) {}
    driver_console(const driver_console&) = delete;
    driver_console& operator=(const driver_console&) = delete;

    // The batches end first. The acceptor is then unregistered before its streams are ended, so
    // that no new stream arrives after the list has been cleared.
    ~driver_console() {
        for (const auto& running : batches_) running->end();
        if (service_) {
            host_.layer().UnregisterAcceptor(service_.get());
            service_->end_all();
        }
    }

    std::string answer(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "serve") return serve();
        if (command == "open") return open(words);
        if (command == "streams") return streams();
        if (command == "memory") return memory();
        if (command == "status") return status_text(host_);
        return std::string(unknown_command);
    }

private:
    std::string serve() {
        if (!service_) {
            service_ = make_com<echo_service>(*host_.loop().framework());
            // Anything but S_OK counts as a refusal. The service is dropped then, so that a later
            // "serve" tries again; after a success, repeated commands give the same app_id.
            if (host_.layer().RegisterAcceptor(service_.get(), &app_id_) != S_OK) {
                service_ = nullptr;
                return "the plug-in took no acceptor";
            }
        }
        return direct_record(host_.layer()) + ' ' + std::to_string(app_id_);
    }

    std::string open(std::istringstream& words) {
        batch_order order;
        std::string option, hold;
        // Zeros are refused because such a batch would sit until its deadline: with no count or no
        // places nothing starts, and with no bytes nothing is sent that could come back.
        if (!(words >> order.record >> order.app_id >> option >> order.count >> order.at_once >> order.bytes) ||
            order.count == 0 || order.at_once == 0 || order.bytes == 0)
            return "open RECORD APP_ID OPTION COUNT AT_ONCE BYTES [hold]";
        // Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, and "010"
        // gives 8.
        order.option = static_cast<std::uint32_t>(std::stoul(option, nullptr, 0));
        order.hold = (words >> hold) && hold == "hold";
        // A finished batch cannot release itself from within its own callbacks, so the console
        // drops it at a later command.
        std::erase_if(batches_, [](const auto& done) { return done->finished(); });
        const auto& started = batches_.emplace_back(make_com<batch>(host_, ++batch_number_, std::move(order)));
        started->start();
        return "batch " + std::to_string(batch_number_) + " started";
    }

    std::string streams() {
        std::erase_if(batches_, [](const auto& done) { return done->finished(); });
        std::uint64_t checking = 0;
        for (const auto& running : batches_) checking += running->checking();
        // Stays at zero when this process does not serve. `checking` below is separate and
        // includes streams held open after their check.
        live_count echoed;
        if (service_) {
            service_->sweep();
            echoed = service_->count();
        }
        return "echoing = " + std::to_string(echoed.live) + ", echoed = " + std::to_string(echoed.total) +
               ", peak = " + std::to_string(echoed.peak) + ", checking = " + std::to_string(checking);
    }

    /// Lets go of the streams that have ended first: what remains in the process's memory after this is what is in
    /// use, and the pages of fragments.
    std::string memory() {
        std::erase_if(batches_, [](const auto& done) { return done->finished(); });
        if (service_) service_->sweep();
        // A glibc call: it returns free heap pages to the system, so that the process's size
        // afterwards is closer to what it really uses.
        malloc_trim(0);
        const auto figures = mallinfo2();
        // Large blocks are mapped on their own and counted in `hblkhd`, not in `uordblks`, so the
        // sum of the two is needed.
        return "heap_in_use = " + std::to_string(figures.uordblks + figures.hblkhd);
    }

    plugin_host& host_;
    com_ptr<echo_service> service_;
    std::uint32_t app_id_ = 0;
    std::vector<com_ptr<batch>> batches_;
    std::uint32_t batch_number_ = 0;
};

int run_driver(const host_options& options) {
    plugin_host host(options);
    const stop_on_signal signals(host.loop());
    {
        // The inner scope destroys the reader, then the console, while the host still exists: the
        // console's destructor calls the plug-in to unregister and to close streams.
        driver_console console(host);
        line_reader input(
            host.loop(),
            [&](std::string_view line) {
                if (line.empty()) return;
                std::cout << console.answer(std::string(line)) << '\n' << std::flush;
            },
            [&] { host.loop().stop(); });
        host.loop().run();
    }
    return exit_success;
}

} // namespace

int main(int argc, char** argv) {
    return run_program([&] {
        CLI::App app(description, "vantrel-stream-driver");
        app.footer(footer);
        host_options options;
        add_host_options(app, options);
        // Fills `options`; a returned code ends the program before the plug-in is loaded.
        const auto exit_code = parse_command_line(app, argc, argv);
        return exit_code ? *exit_code : run_driver(options);
    });
}
