// Busy-loop child processes: the other work of a user's machine (a browser,
// an editor, a video call), each keeping one core busy while they live.
//
// Each one is a program of its own (a shell loop), as that other work is:
// a bare fork kept the benchmark's whole address space shared copy-on-write
// with the loop, and measured one thread of the benchmark 1.5 to 2.5 times
// slower than the same loop run as a program of its own. The loops stay in
// the benchmark's session, as programs started from one desktop session do
// (the kernel's autogroup shares one slice of a busy machine among them).
//
// Intermittent loops are the program charge_intermittente, built beside the
// benchmarks: busy for 50 to 200 ms, idle for 50 to 200 ms, over and over.
#pragma once

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class BusyLoops {
 public:
  explicit BusyLoops(int count, bool intermittent = false) {
    const std::string program = intermittent ? beside_self("charge_intermittente") : std::string();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Dies with the benchmark, even when it crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (intermittent) {
          ::execl(program.c_str(), "charge_intermittente", static_cast<char*>(nullptr));
          ::_exit(127);  // no program: no load rather than a steady one
        }
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        volatile unsigned long spin = 0;  // no shell: spin here
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  int count() const { return static_cast<int>(pids_.size()); }

 private:
  // A program in the benchmark's own folder.
  static std::string beside_self(const char* name) {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
  }
  std::vector<pid_t> pids_;
};

}  // namespace bench
