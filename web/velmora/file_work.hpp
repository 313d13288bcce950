// Threads of their own for the service's file work: parsing, checking and converting an
// uploaded configuration file or project. That work takes time that grows with the file (a
// project of many devices takes seconds), so it never runs on a request worker: however many
// uploads arrive, the workers stay free for device requests, logins and everything else, and
// the uploads wait in turn with nothing held but their spooled file.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velmora::web {

class FileWork {
 public:
  explicit FileWork(std::size_t threads);
  ~FileWork();  // shutdown()
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;

  // Runs `task` on one of the threads, after the tasks posted before it. Dropped after
  // shutdown().
  void post(std::function<void()> task);
  // Lets the running tasks finish and drops the queued ones.
  void shutdown();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace velmora::web
