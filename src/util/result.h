// A value or an error, returned by every fallible operation of the core.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/fatal.h"

namespace velmor {

template <class E>
struct Err {
  E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// Reading the side a Result does not hold is a broken invariant.
[[noreturn]] inline void result_misuse(const char* what) { fatal_invariant(what); }

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
  Result(Err<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
  T& operator*() & { return checked_value(); }

  E& error() & { return checked_error(); }
  const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
  E&& error() && { return std::move(checked_error()); }

 private:
  T& checked_value() {
    if (!ok()) result_misuse("value() of a failed Result");
    return std::get<0>(v_);
  }
  E& checked_error() {
    if (ok()) result_misuse("error() of a successful Result");
    return std::get<1>(v_);
  }
  std::variant<T, E> v_;
};

// Success without a value: a result that carries none is Result<Ok, E>.
struct Ok {};

}  // namespace velmor

// Propagate a failure: VELMOR_TRY(auto x, expr) or VELMOR_TRY_VOID(expr).
#define VELMOR_CAT_(a, b) a##b
#define VELMOR_CAT(a, b) VELMOR_CAT_(a, b)
#define VELMOR_TRY_IMPL(tmp, decl, expr)                       \
  auto tmp = (expr);                                           \
  if (!tmp.ok()) return ::velmor::err(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define VELMOR_TRY(decl, expr) VELMOR_TRY_IMPL(VELMOR_CAT(try_tmp_, __LINE__), decl, expr)
#define VELMOR_TRY_VOID(expr)                                                      \
  do {                                                                             \
    auto velmor_try_r = (expr);                                                    \
    if (!velmor_try_r.ok()) return ::velmor::err(std::move(velmor_try_r).error()); \
  } while (0)
