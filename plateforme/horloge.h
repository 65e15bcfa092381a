// The one clock and sleeper of the application.
//
// Every wait of the application (ticks, delays before a paste, poll
// intervals, cache ages, retries) goes through a `Horloge`, so that tests run
// on virtual time: 600 s or 86,400 s pass at once, and a test decides when.
//
// `maintenant()` is the uptime clock (monotonic, does not jump with the
// wall clock); `date()` is the wall clock, for what is stored or shown.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace plateforme {

// What ends a wait on a clock before its time: whoever the waiter waits for
// (a channel's sender, a condition's setter) signals it. A signal given while
// nobody waits ends the next wait at once. One waiter at a time.
class Reveil {
 public:
  void signaler();
  // Takes a pending signal; never waits.
  bool prendre_signal();
  // For the clocks: waits (at most `limite` of real time when given) for a
  // signal, taking it, or for `secouer`. True when signalled.
  bool attendre_signal(std::optional<std::chrono::nanoseconds> limite);
  // Ends the wait now or the next one without a signal: its clock moved, the
  // waiter looks at it again.
  void secouer();

 private:
  std::mutex verrou_;
  std::condition_variable condition_;
  bool signale_ = false;
  bool secoue_ = false;
};

class Horloge {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Date = std::chrono::system_clock::time_point;
  using Duree = std::chrono::nanoseconds;

  virtual ~Horloge() = default;
  virtual Instant maintenant() const = 0;
  virtual Date date() const = 0;
  // Returns once `duree` has passed on this clock (at once for zero or less).
  virtual void dormir(Duree duree) = 0;
  // As `dormir`, ended early when `reveil` is signalled: true then (the
  // signal is taken). It may also end early without a signal; a waiter
  // looks at what it waits for and at the time again.
  virtual bool attendre(Duree duree, Reveil& reveil) = 0;
  // poll(2) on `descripteurs` until one is ready or `echeance` comes on this
  // clock (no deadline without it). Answers as poll: the number of ready
  // descriptors, 0 when none is (the deadline came, or the clock moved and
  // the caller looks at it again), -1 with errno.
  virtual int attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) = 0;
};

// The system's clocks and a real sleep. One instance for the process.
Horloge& horloge_systeme();

// Test double. Time moves only when the test says so: `avancer` moves both
// clocks and wakes every sleeper whose deadline has come, and every wait on
// descriptors so that it looks at its deadline again. With `sommeil_avance`
// set, a sleeper moves the time itself (single-threaded tests: each sleep
// simply adds its duration); a wait on descriptors never does, since what it
// waits for runs in real time.
class HorlogeVirtuelle final : public Horloge {
 public:
  explicit HorlogeVirtuelle(bool sommeil_avance = false, Date depart = Date{} + std::chrono::hours(24 * 365 * 56));

  Instant maintenant() const override;
  Date date() const override;
  void dormir(Duree duree) override;
  bool attendre(Duree duree, Reveil& reveil) override;
  int attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) override;

  void avancer(Duree duree);
  // Number of threads sleeping or waiting on this clock right now; lets a test wait
  // until the code under test has reached its next sleep before advancing.
  int dormeurs() const;
  // Blocks (in real time, up to `limite`) until at least `n` threads sleep.
  bool attendre_dormeurs(int n, std::chrono::milliseconds limite = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex verrou_;
  mutable std::condition_variable reveil_;
  Duree ecoule_{0};
  Date depart_;
  bool sommeil_avance_;
  int dormeurs_ = 0;
  // The waits that `avancer` must wake besides the sleepers.
  std::vector<Reveil*> reveils_;
  std::vector<int> descripteurs_;
};

}  // namespace plateforme
