#pragma once
// Blocks: move-only callables that run once and then let go of what they captured.
//
// Block<Sig> is for work items and optional handlers. CompletionHandler<Sig> is for handlers
// that a contract says run exactly once: debug builds abort when one is destroyed without
// having run, so a lost completion shows up in the test that loses it.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

namespace dispatch_detail {

[[noreturn]] inline void blockMisuse(const char* what) {
  std::fprintf(stderr, "block misuse: %s\n", what);
  std::abort();
}

template <bool MustRun, class Signature>
class BasicBlock;

template <bool MustRun, class R, class... Args>
class BasicBlock<MustRun, R(Args...)> {
 public:
  BasicBlock() noexcept = default;
  BasicBlock(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): nil block

  // Blocks convert like lambdas; the constraint leaves copies and moves of blocks to the
  // move constructor.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, BasicBlock> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
      // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
      BasicBlock(F&& body)
      : body_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(body))) {}

  BasicBlock(BasicBlock&& other) noexcept : body_(std::move(other.body_)) {}
  BasicBlock& operator=(BasicBlock&& other) noexcept {
    if (this != &other) {
      checkDroppable();
      body_ = std::move(other.body_);
    }
    return *this;
  }
  BasicBlock(const BasicBlock&) = delete;
  BasicBlock& operator=(const BasicBlock&) = delete;
  ~BasicBlock() { checkDroppable(); }

  explicit operator bool() const noexcept { return body_ != nullptr; }

  // Runs the block. Its captures are destroyed before the call returns; a second call aborts.
  R operator()(Args... args) {
    if (!body_) blockMisuse("a block was called twice, or a nil block was called");
    std::unique_ptr<Body> body = std::move(body_);
    return body->invoke(std::forward<Args>(args)...);
  }

 private:
  struct Body {
    virtual ~Body() = default;
    virtual R invoke(Args... args) = 0;
  };
  template <class F>
  struct Holder final : Body {
    explicit Holder(F&& f) : fn(std::move(f)) {}
    explicit Holder(const F& f) : fn(f) {}
    R invoke(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };

  void checkDroppable() const noexcept {
#ifndef NDEBUG
    if constexpr (MustRun) {
      if (body_) blockMisuse("a completion handler was destroyed without being called");
    }
#endif
  }

  std::unique_ptr<Body> body_;
};

}  // namespace dispatch_detail

template <class Signature>
using Block = dispatch_detail::BasicBlock<false, Signature>;

template <class Signature>
using CompletionHandler = dispatch_detail::BasicBlock<true, Signature>;
