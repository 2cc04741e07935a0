// What the host tools' calls that can fail give back: the value they made,
// or a message that tells the person who ran the tool why there is none.
// (The system calls beneath them give sysio::Error instead: the tools turn
// that into words where they know what was being done.)
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace toolbox {

// A call's message on its way into a Result: `return failure("...")`, so
// that a Result<std::string> cannot take a message for its value.
struct Failure {
    std::string message;
};

inline Failure failure(std::string message) { return Failure{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failed) : state_(std::in_place_index<1>, std::move(failed.message)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value, when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The message, when not ok().
    const std::string& error() const& { return std::get<1>(state_); }
    std::string&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, std::string> state_;
};

// Nothing, or a message: what a call that makes nothing gives back.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failed) : failed_(true), message_(std::move(failed.message)) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    // The message, when not ok().
    const std::string& error() const& { return message_; }
    std::string&& error() && { return std::move(message_); }

private:
    bool failed_ = false;
    std::string message_;
};

}  // namespace toolbox
