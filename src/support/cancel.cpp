/*
 * Keeps one token pointer per thread, which scopes swap in and restore on exit, so nested scopes
 * must end in the reverse order of their creation.
 */
#include "support/cancel.hpp"

namespace venlora::cancel {

namespace {
thread_local const Token* current_token = nullptr;
}  // namespace

Scope::Scope(const Token& token) noexcept : previous_(current_token) { current_token = &token; }
Scope::Scope(const Token* token) noexcept : previous_(current_token) { current_token = token; }
Scope::~Scope() { current_token = previous_; }

bool requested() noexcept {
  const Token* t = current_token;
  return t && t->requested();
}

const Token* current() noexcept { return current_token; }

}  // namespace venlora::cancel
