// Runs a program with an argument vector (no shell), standard input given,
// both outputs read to the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace aide::essai {

struct Sortie {
  int statut = -1;
  std::string out, err;
};

inline Sortie executer_programme(const std::vector<std::string>& args, const std::string& entree = "") {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!entree.empty()) [[maybe_unused]] auto n = write(in[1], entree.data(), entree.size());
  close(in[1]);
  Sortie s;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int ouverts = 2;
  while (ouverts > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char tampon[65536];
      ssize_t n = read(fds[i].fd, tampon, sizeof tampon);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --ouverts;
      } else {
        (i == 0 ? s.out : s.err).append(tampon, static_cast<std::size_t>(n));
      }
    }
  }
  int statut = 0;
  waitpid(pid, &statut, 0);
  s.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
  return s;
}

}  // namespace aide::essai
