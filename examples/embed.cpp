// The smallest host: it loads the plug-in through its class factory, takes streams under an app_id of its own, opens
// one to itself by its own address record, and sends a line over it. Usage: embed [DATA_DIR]
#include "host/framework/event_loop.h"
#include "host/program/explain_error.h"
#include "host/program/plugin_host.h"
#include "host/program/process.h"
#include "host/program/user_data.h"
#include "host/services/plugin_module.h"
#include "host/services/property_map.h"
#include "host/services/service_provider.h"

#include <iostream>
#include <stdexcept>
#include <string>

using namespace vantrel;

namespace {

constexpr std::string_view greeting = "hello through the plug-in";
constexpr std::uint32_t patience_ms = 30000;
constexpr std::uint32_t patience_timer = 1;

class text_setter final : public com_object<IStringSetter> {
public:
    HRESULT SetString(std::uint32_t length, const char* bytes) noexcept override {
        text.assign(bytes, length);
        return S_OK;
    }
    std::string text;
};

/// Accepts the stream on one side and sends the greeting from the other; every call comes on the loop's thread.
class greeter final : public com_object<IP2pConnectionAcceptor, IAsynIoOperationEvents, IAsynTimerEvents> {
public:
    explicit greeter(host::event_loop& loop) : loop_(loop), framework_(loop.framework()) {
        framework_->CreateOperation(this, sending_.put());
        framework_->CreateOperation(this, receiving_.put());
        framework_->SetTimer(this, patience_timer, patience_ms, false);
    }

    void connect(IKorvaneTransferLayer& layer, const std::string& record, std::uint32_t app_id) {
        const auto size = static_cast<std::uint32_t>(record.size());
        if (failed(layer.Connect(size, record.data(), app_id, connect_force_tcp, outgoing_.put())) ||
            failed(outgoing_->Connect(sending_.get(), 0, nullptr, 0, 0))) // it knows its peer: no address
            finish("the plug-in made no connection");
    }

    void end() {
        framework_->KillAllTimers(this);
        framework_->CancelOperations(this);
        for (auto* connection : {&outgoing_, &incoming_})
            if (*connection) std::exchange(*connection, nullptr)->Close();
    }

    bool succeeded = false;

private:
    HRESULT GetPriority(std::uint32_t* priority) noexcept override {
        *priority = 0;
        return S_OK;
    }
    HRESULT Match(const std::uint8_t*, std::uint32_t) noexcept override { return S_FALSE; }

    HRESULT OnAccept(IP2pConnection* connection) noexcept override {
        std::cout << "accepted a stream\n";
        incoming_ = com_ptr<IP2pConnection>(connection); // the reference keeps it open
        receiving_->AllocBuffer(static_cast<std::uint32_t>(greeting.size()));
        receiving_->SetDataRange(0, static_cast<std::uint32_t>(greeting.size()));
        if (failed(incoming_->Recv(receiving_.get()))) finish("the stream took no receive");
        return S_OK;
    }

    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override {
        std::uint32_t error = 0, bytes = 0;
        operation->GetResult(&error, &bytes);
        if (error) {
            finish(host::explain_error(error));
            return S_OK;
        }
        std::uint8_t* data = nullptr;
        if (operation == receiving_.get()) {
            operation->GetBuffer(&data, nullptr);
            std::cout << "received " << bytes << " bytes: " << std::string_view(reinterpret_cast<char*>(data), bytes)
                      << '\n';
            succeeded = bytes > 0;
            finish("done");
        } else if (!sent_) {
            std::cout << "connected; sending " << greeting.size() << " bytes\n";
            sent_ = true;
            operation->AllocBuffer(static_cast<std::uint32_t>(greeting.size()));
            operation->GetBuffer(&data, nullptr);
            greeting.copy(reinterpret_cast<char*>(data), greeting.size());
            operation->SetDataRange(0, static_cast<std::uint32_t>(greeting.size()));
            if (failed(outgoing_->Send(operation))) finish("the stream took no send");
        }
        return S_OK;
    }

    HRESULT OnTimer(std::uint32_t) noexcept override {
        finish("nothing arrived in time");
        return S_OK;
    }

    void finish(std::string_view how) {
        std::cout << how << '\n';
        loop_.stop();
    }

    host::event_loop& loop_;
    com_ptr<IAsynFramework> framework_;
    com_ptr<IAsynIoOperation> sending_, receiving_;
    com_ptr<IP2pConnection> outgoing_, incoming_;
    bool sent_ = false;
};

int run(const std::string& data_directory) {
    // Where the plug-in keeps its settings and counters; it must be known before the plug-in loads.
    const auto user_root = host::publish_user_root(data_directory);
    const host::plugin_module module; // vantrel_com.so, from beside this program
    host::event_loop loop;            // this thread becomes the framework's thread
    const auto services = make_com<host::service_provider>();
    services->OfferService(IPropertyMap::iid, host::make_configuration({}).get());
    services->OfferService(IAsynFramework::iid, loop.framework().get());

    const com_ptr<IDownloadLibPlugin> plugin = module.create_plugin(); // DllGetClassObject, then CreateInstance
    if (plugin) plugin->Load(services.get());
    auto layer = services->find<IKorvaneTransferLayer>(); // offered once the transfer layer runs
    if (!layer) throw std::runtime_error("the transfer layer did not start");
    while (loop.poll()) { // the rest of the start, such as another port in place of one that is taken
    }

    const auto peer = make_com<greeter>(loop);
    std::uint32_t app_id = 0;
    layer->RegisterAcceptor(peer.get(), &app_id);
    const auto record = make_com<text_setter>();
    layer->GetLocalNetAddress(record.get());
    std::cout << "serving app_id " << app_id << " at " << record->text << '\n';

    // A record says "CFi1e" until an SN has seen the node where it claims to be; "CFi0e" has the caller dial it.
    std::string own = record->text;
    if (const auto flags = own.find("2:CFi1e"); flags != std::string::npos) own[flags + 5] = '0';
    peer->connect(*layer, own, app_id);
    loop.run();

    peer->end();
    layer->UnregisterAcceptor(peer.get());
    layer.reset();
    plugin->Unload();
    return peer->succeeded ? host::exit_success : host::exit_failure;
}

} // namespace

int main(int argc, char** argv) {
    return host::run_program([&] { return run(argc > 1 ? argv[1] : ""); });
}
