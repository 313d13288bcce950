/*
 * Runs posted tasks on a thread pool of their own until shutdown() ends it, which the destructor
 * does too.
 */
#include "web/velmora/file_work.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>

namespace velmora::web {

struct FileWork::Pool {
  explicit Pool(std::size_t threads) : threads(threads) {}
  boost::asio::thread_pool threads;
  std::mutex mutex;
  bool ended = false;  // under mutex
};

// Zero is raised to one thread, or no task would ever run.
FileWork::FileWork(std::size_t threads) : pool_(std::make_unique<Pool>(std::max<std::size_t>(threads, 1))) {}

FileWork::~FileWork() { shutdown(); }

void FileWork::post(std::function<void()> task) {
  std::lock_guard lock(pool_->mutex);
  if (!pool_->ended) boost::asio::post(pool_->threads, std::move(task));
}

void FileWork::shutdown() {
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->ended) return;
    pool_->ended = true;
  }
  // Outside the lock: a running task that calls post() must get the mutex, or join() would wait
  // for it forever.
  pool_->threads.stop();
  pool_->threads.join();
}

}  // namespace velmora::web
