// Every thread the program starts comes from here. A thread's body that
// throws ends that thread alone, with one line on the standard error naming
// it: an uncaught throw on a thread would end the whole process. What a body
// raised before it throws is lowered by the body's own guards.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>

namespace noyau {

// Runs `corps` on the calling thread, catching whatever it throws.
void executer_fil(const char* nom, const std::function<void()>& corps) noexcept;

// Starts `corps` on a detached thread through `executer_fil`. False when no
// thread could be made: `corps` is then dropped unrun (its captures, and the
// guards among them, end here).
bool lancer_fil(const char* nom, std::function<void()> corps) noexcept;

// The same on a thread the caller joins; it throws, as std::thread does,
// when no thread could be made.
std::thread fil_joignable(const char* nom, std::function<void()> corps);
std::jthread fil_arretable(const char* nom, std::function<void(std::stop_token)> corps);

// Runs `corps` through `executer_fil` on a thread of `pile` bytes of stack
// and waits for it; false when no such thread could be made.
bool executer_sur_pile(const char* nom, std::size_t pile, const std::function<void()>& corps) noexcept;

}  // namespace noyau
