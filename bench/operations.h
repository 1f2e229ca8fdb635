// The framework's operations, as the bench's streams use them.
#pragma once

#include "foundation/base/bytes.h"
#include "vantrel/com_ptr.h"
#include "vantrel/framework.h"

#include <stdexcept>

namespace vantrel::bench {

struct io_outcome {
    std::uint32_t error = 0;
    std::uint32_t bytes = 0;

    bool ok() const { return error == 0; }
};

/// An operation for `sink` with a buffer of `size` bytes. Throws std::runtime_error when the framework makes none.
inline com_ptr<IAsynIoOperation> make_operation(IAsynFramework& framework, IAsynIoOperationEvents& sink,
                                                std::uint32_t size) {
    com_ptr<IAsynIoOperation> operation;
    if (failed(framework.CreateOperation(&sink, operation.put())) || failed(operation->AllocBuffer(size)))
        throw std::runtime_error("the framework made no operation");
    return operation;
}

inline mutable_bytes buffer_of(IAsynIoOperation& operation) {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
    operation.GetBuffer(&data, &capacity);
    return {data, capacity};
}

inline io_outcome outcome_of(IAsynIoOperation& operation) {
    io_outcome outcome;
    operation.GetResult(&outcome.error, &outcome.bytes);
    return outcome;
}

} // namespace vantrel::bench
