// Other work that comes and goes: keeps one core busy for 50 to 200 ms,
// then leaves it for 50 to 200 ms, again and again (each length drawn
// anew), until it is killed. Started by the benchmarks as a program of its
// own, one per core to load (bench/charge.h).
#include <chrono>
#include <random>
#include <thread>

#include <unistd.h>

int main() {
  std::mt19937 tirage(static_cast<unsigned>(::getpid()) * 2654435761u);
  std::uniform_int_distribution<int> duree(50, 200);
  volatile unsigned long tours = 0;
  for (;;) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(duree(tirage));
    while (std::chrono::steady_clock::now() < fin)
      for (int i = 0; i < 1000; ++i) tours = tours + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(duree(tirage)));
  }
}
