// Every thread the program starts comes from here. A thread's body that
// throws ends that thread alone, with one line on the standard error naming
// it: an uncaught throw on a thread would end the whole process. What a body
// raised before it throws is lowered by the body's own guards. A library
// that starts a thread of its own (the sound server's loop) calls us there
// only through bodies built with `rappel_protege`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

namespace noyau {

// Runs `corps` on the calling thread, catching whatever it throws.
void executer_fil(const char* nom, const std::function<void()>& corps) noexcept;

// One line on the standard error: the callback `nom` threw (`quoi`, the
// exception's text, when it has one). Inline, as the guard below: the
// position-independent media module uses it without this library.
inline void signaler_rappel_interrompu(const char* nom, const char* quoi) noexcept {
  if (quoi != nullptr) std::fprintf(stderr, "Quillora : rappel « %s » interrompu : %s\n", nom, quoi);
  else std::fprintf(stderr, "Quillora : rappel « %s » interrompu\n", nom);
}

// The body of a callback that a C library makes, on a thread of its own (a
// sound server's loop) or from a loop on ours (GLib's): a throw must never
// unwind through the library's frames, which would end the process or leave
// the library half way through its work. Whatever `corps` throws stops here,
// told on the standard error with `nom`. False when it threw, so that the
// caller reports the failure as its own (a stream's error, a refused call).
template <class F>
bool rappel_protege(const char* nom, F&& corps) noexcept {
  try {
    std::forward<F>(corps)();
    return true;
  } catch (const std::exception& e) {
    signaler_rappel_interrompu(nom, e.what());
  } catch (...) {
    signaler_rappel_interrompu(nom, nullptr);
  }
  return false;
}

// Starts `corps` on a detached thread through `executer_fil`. False when no
// thread could be made: `corps` is then dropped unrun (its captures, and the
// guards among them, end here).
bool lancer_fil(const char* nom, std::function<void()> corps) noexcept;

// What a test makes of the next `fois` launches of a thread named `nom` by
// `lancer_fil`: refused, as a system at its task limit refuses a thread
// (EAGAIN), or run with a body that throws at once in place of `corps`. A
// failure of the system is otherwise rare and hard to bring about; this is
// how a test holds a start to it. The program never asks for one.
enum class PanneFil : std::uint8_t { refus, exception };
void provoquer_panne_fil(std::string_view nom, PanneFil panne, unsigned fois = 1);
// How many of the failures asked for threads named `nom` are still to come.
unsigned pannes_fil_a_venir(std::string_view nom);

class Fil;
class FilArretable;

// The same on a thread the caller joins; it throws, as std::thread does,
// when no thread could be made.
Fil fil_joignable(const char* nom, std::function<void()> corps);
// And on one that is asked to stop, then joined, when it is destroyed.
FilArretable fil_arretable(const char* nom, std::function<void(std::stop_token)> corps);

// A thread started by `fil_joignable`, which only these functions make: a
// thread of the program is never started around them.
class Fil {
 public:
  Fil() = default;
  bool joinable() const noexcept { return fil_.joinable(); }
  void join() { fil_.join(); }

 private:
  friend Fil fil_joignable(const char* nom, std::function<void()> corps);
  explicit Fil(std::thread fil) : fil_(std::move(fil)) {}
  std::thread fil_;
};

class FilArretable {
 public:
  FilArretable() = default;
  void request_stop() noexcept { (void)fil_.request_stop(); }
  bool joinable() const noexcept { return fil_.joinable(); }
  void join() { fil_.join(); }

 private:
  friend FilArretable fil_arretable(const char* nom, std::function<void(std::stop_token)> corps);
  explicit FilArretable(std::jthread fil) : fil_(std::move(fil)) {}
  std::jthread fil_;
};

// Runs `corps` through `executer_fil` on a thread of `pile` bytes of stack
// and waits for it; false when no such thread could be made.
bool executer_sur_pile(const char* nom, std::size_t pile, const std::function<void()>& corps) noexcept;

}  // namespace noyau
