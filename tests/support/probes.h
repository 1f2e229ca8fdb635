// Stand-ins for the plug-in's side of the framework.
#pragma once

#include "support/framework_fixture.h"
#include "vantrel/com_object.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vantrel::test {

// `Release` returns the count that is left, so the two calls read it without changing it.
inline std::uint32_t references(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

/// A sink of every kind that writes down its calls.
class probe final : public com_object<IAsynIoOperationEvents, IAsynTimerEvents, IAsynMessageEvents> {
public:
    HRESULT OnComplete(IAsynIoOperation* operation) noexcept override {
        // Only the address is kept, with no reference taken: the test must hold the operation for
        // as long as it compares against the record.
        completed.push_back(operation);
        return react();
    }
    HRESULT OnTimer(std::uint32_t id) noexcept override {
        timers.push_back(id);
        return react();
    }
    HRESULT OnMessage(std::uint32_t id, std::uintptr_t, std::uintptr_t) noexcept override {
        messages.push_back(id);
        return react();
    }
    HRESULT OnFreeMessage(std::uint32_t id, std::uintptr_t, std::uintptr_t) noexcept override {
        freed.push_back(id);
        return S_OK;
    }

    // The cast picks one interface, since each of the three brings its own `IUnknown`. One
    // reference is taken to be the test's own, so a count of 2 means that something else still
    // holds the probe.
    bool held_by_others() { return references(static_cast<IAsynTimerEvents*>(this)) > 1; }

    std::vector<IAsynIoOperation*> completed;
    std::vector<std::uint32_t> timers, messages, freed;
    std::function<void()> reaction;

private:
    // Runs after the call is written down, so a reaction finds its own event on record. The sinks
    // are noexcept, so an exception from it ends the process.
    HRESULT react() const {
        if (reaction) reaction();
        return S_OK;
    }
};

using operation_ptr = com_ptr<IAsynIoOperation>;

/// An operation whose buffer and window hold `content`.
inline operation_ptr make_operation(IAsynFramework& framework, IAsynIoOperationEvents* sink,
                                    std::string_view content = {}) {
    operation_ptr made;
    std::uint8_t* buffer = nullptr;
    const auto size = static_cast<std::uint32_t>(content.size());
    EXPECT_EQ(framework.CreateOperation(sink, made.put()), S_OK);
    // The buffer has to exist before its address is asked for and the window is laid over it.
    made->AllocBuffer(size);
    made->GetBuffer(&buffer, nullptr);
    made->SetDataRange(0, size);
    std::ranges::copy(content, buffer);
    return made;
}

/// The error of a completed operation, and the bytes of its window that it moved.
struct result {
    std::uint32_t error = 0;
    std::string bytes{};

    friend bool operator==(const result&, const result&) = default;
    friend void PrintTo(const result& value, std::ostream* out) {
        *out << "error " << value.error << ", " << testing::PrintToString(value.bytes);
    }
};

inline result result_of(const operation_ptr& operation) {
    std::uint32_t error = 0, moved = 0, offset = 0, length = 0;
    std::uint8_t* buffer = nullptr;
    operation->GetResult(&error, &moved);
    operation->GetDataRange(&offset, &length);
    operation->GetBuffer(&buffer, nullptr);
    // Moved bytes count from the window's start: offset 4 and 3 moved give bytes 4 to 6. With none
    // moved, the buffer may be null and is not touched.
    return {error, moved == 0 ? std::string() : std::string(buffer + offset, buffer + offset + moved)};
}

class probe_fixture : public framework_fixture {
public:
    operation_ptr carrying(std::string_view content) { return make_operation(*framework, sink.get(), content); }
    operation_ptr room_for(std::size_t size) { return carrying(std::string(size, '?')); }

    /// Waits for the operation's completion and strikes it from the record.
    result await(const operation_ptr& operation) {
        EXPECT_TRUE(run_until([&] { return std::ranges::count(sink->completed, operation.get()) > 0; }));
        // Exactly one, so an operation reported twice before this point fails the test.
        EXPECT_EQ(std::erase(sink->completed, operation.get()), 1U);
        return result_of(operation);
    }

    // The loop belongs to the base class, so it is made before these members and outlives them.
    const com_ptr<IAsynFramework> framework = loop.framework();
    const com_ptr<probe> sink = make_com<probe>();
};

} // namespace vantrel::test
