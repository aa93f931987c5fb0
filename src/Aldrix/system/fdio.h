// The one owner of a descriptor, and whole reads and writes through one. Small on purpose: a
// deliverable that builds the framework's replacing saves into itself needs nothing more.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace Aldrix {

// A descriptor: -1 is invalid; closing is done by close().
struct HandleTrait {
    typedef int handle_type;
    static handle_type invalid() { return -1; }
    static void close(handle_type h) { ::close(h); }
};

// Owns one handle of `Trait` and closes it on destruction; movable, not copyable.
template <class Trait>
class Wrapper {
public:
    typedef typename Trait::handle_type handle_type;

    Wrapper() : m_handle(Trait::invalid()) {}
    explicit Wrapper(handle_type h) : m_handle(h) {}
    ~Wrapper() { reset(); }
    Wrapper(const Wrapper&) = delete;
    Wrapper& operator=(const Wrapper&) = delete;
    Wrapper(Wrapper&& other) noexcept : m_handle(other.release()) {}
    Wrapper& operator=(Wrapper&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    handle_type get() const { return m_handle; }
    bool valid() const { return m_handle != Trait::invalid(); }
    // Gives up ownership without closing.
    handle_type release() {
        handle_type h = m_handle;
        m_handle = Trait::invalid();
        return h;
    }
    void reset(handle_type h = Trait::invalid()) {
        if (m_handle != Trait::invalid()) {
            Trait::close(m_handle);
        }
        m_handle = h;
    }

private:
    handle_type m_handle;
};

typedef Wrapper<HandleTrait> FileHandle;

}  // namespace Aldrix

namespace sys {

// Appends what `fd` gives until end of file or `limit` bytes to *out, retrying interrupted
// reads; false on a read error.
bool readFromFd(int fd, size_t limit, std::string* out);
// Writes all `size` bytes to `fd`, retrying interrupted and short writes; false on an error.
bool writeToFd(int fd, const void* data, size_t size);
// Waits up to `wait` for `fd` to have input or to end, riding out signals; true when it has,
// or when the wait failed and the next read will say why; false when the time ran out.
bool waitReadable(int fd, std::chrono::milliseconds wait);

}  // namespace sys
