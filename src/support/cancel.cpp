#include "support/cancel.hpp"

namespace venlora::cancel {

namespace {
thread_local const Token* current = nullptr;
}  // namespace

Scope::Scope(const Token& token) noexcept : previous_(current) { current = &token; }
Scope::~Scope() { current = previous_; }

bool requested() noexcept {
  const Token* t = current;
  return t && t->requested();
}

}  // namespace venlora::cancel
