#include "decode_budget.h"

namespace classify {

uint64_t decodeBudget::held() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _held;
}

int decodeBudget::waiting() const {
    std::lock_guard<std::mutex> hold(_lock);
    return int(_nextTicket - _served);
}

void decodeBudget::acquire(uint64_t bytes) {
    std::unique_lock<std::mutex> hold(_lock);
    const uint64_t ticket = _nextTicket++;
    _changed.wait(hold, [&] { return ticket == _served && (_held == 0 || _held + bytes <= _bytes); });
    _held += bytes;
    ++_served;
    _changed.notify_all();
}

void decodeBudget::add(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(_lock);
    _held += bytes;
}

void decodeBudget::release(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> hold(_lock);
        _held -= bytes;
    }
    _changed.notify_all();
}

decodeShare::~decodeShare() {
    if (_held > 0) _budget.release(_held);
}

void decodeShare::reserve(uint64_t bytes) {
    if (bytes == 0) return;
    // Waiting while holding could wait for itself.
    if (_held > 0)
        _budget.add(bytes);
    else
        _budget.acquire(bytes);
    _held += bytes;
}

}  // namespace classify
