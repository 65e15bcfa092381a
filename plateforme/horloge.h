// The one clock and sleeper of the application.
//
// Every wait of the application (ticks, delays before a paste, poll
// intervals, cache ages, retries) goes through a `Horloge`, so that tests run
// on virtual time: 600 s or 86,400 s pass at once, and a test decides when.
//
// `maintenant()` is the uptime clock (monotonic, does not jump with the
// wall clock); `date()` is the wall clock, for what is stored or shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plateforme {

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
};

// The system's clocks and a real sleep. One instance for the process.
Horloge& horloge_systeme();

// Test double. Time moves only when the test says so: `avancer` moves both
// clocks and wakes every sleeper whose deadline has come. With
// `sommeil_avance` set, a sleeper moves the time itself (single-threaded
// tests: each sleep simply adds its duration).
class HorlogeVirtuelle final : public Horloge {
 public:
  explicit HorlogeVirtuelle(bool sommeil_avance = false, Date depart = Date{} + std::chrono::hours(24 * 365 * 56));

  Instant maintenant() const override;
  Date date() const override;
  void dormir(Duree duree) override;

  void avancer(Duree duree);
  // Number of threads sleeping on this clock right now; lets a test wait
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
};

}  // namespace plateforme
