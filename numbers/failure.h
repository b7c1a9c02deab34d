// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace tickwright {

// A failure as the start-up sequence reports it: a number and a description.
struct Failure {
    int32_t number = 0;
    QString description;

    friend bool operator==(const Failure&, const Failure&) = default;
};

// Failure numbers used by the program.
namespace FailureNumber {
inline constexpr int32_t Overflow = 6;
inline constexpr int32_t DivisionByZero = 11;
inline constexpr int32_t TypeMismatch = 13;
inline constexpr int32_t SettingsWrite = 75;
} // namespace FailureNumber

// A value, or the failure that kept it from being made.
template <typename T> class Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Failure failure) : m_state(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    const T& value() const { return std::get<T>(m_state); }
    const T& operator*() const { return value(); }
    const Failure& failure() const { return std::get<Failure>(m_state); }

    std::optional<T> optional() const { return ok() ? std::optional<T>(value()) : std::nullopt; }

private:
    std::variant<T, Failure> m_state;
};

} // namespace tickwright
