/*
 * Starts a program with fork and execv, then drains its stdout and stderr through two pipes until
 * both reach end of file, and only then reaps it. Reading both in one poll loop keeps the child
 * from blocking on a full pipe. The loop also enforces the time limit and gives the callback its
 * chance to signal the child.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void(const std::string&, int)>& while_running, std::chrono::seconds limit) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent has to give up its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (open_pipes > 0) {
    // Killing the child does not leave the loop: its pipes then close, the remaining output is
    // still collected, and the status becomes 128 + 9 = 137.
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    int rc = poll(fds, 2, 50);
    if (rc < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable because the last read, which returns 0, is what retires the
      // pipe. poll ignores an entry whose descriptor is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
    // This runs on each pass, at least about every 50 ms while the child is silent, so a callback
    // sees the same output repeatedly and must remember what it has done.
    if (while_running) while_running(result.out, pid);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
