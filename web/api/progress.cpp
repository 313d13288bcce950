/*
 * Keeps one progress entry per user and ID: open() adds it, finish() stamps its end, and find()
 * hands it out until it expires. No timer runs; open() and find() clear expired entries first. The
 * mutex guards the map, while the counters are atomics used without it.
 */
#include "web/api/progress.hpp"

#include <algorithm>
#include <optional>

#include "web/api/api_messages.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

bool ProgressBoard::valid_id(const std::string& id) {
  if (id.size() < 16 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The caller must hold mutex_. An entry finished at second 100 is still there at 129 and goes at
// 130.
void ProgressBoard::drop_expired(TimePoint now) {
  std::erase_if(entries_, [now](const auto& item) {
    return item.second.finished_at && now - *item.second.finished_at >= kKeepFinished;
  });
}

std::shared_ptr<Progress> ProgressBoard::open(const std::string& user, const std::string& id) {
  if (!valid_id(id)) throw ApiError(400, msg::kInvalidProgressId);
  auto now = clock_();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  Key key{user, id};
  if (auto it = entries_.find(key); it != entries_.end()) {
    // Only a running request blocks its ID; a finished one is replaced at once.
    if (!it->second.finished_at) throw ApiError(409, msg::kProgressIdInUse);
    entries_.erase(it);
  }
  std::size_t running = 0;
  for (const auto& [k, entry] : entries_)
    if (k.first == user && !entry.finished_at) ++running;
  if (running >= kPerUser) throw ApiError(429, msg::kTooManyProgressRequests);
  // Makes room by dropping the entry that finished first. Running ones are never dropped, so a
  // board full of them refuses the newcomer.
  while (entries_.size() >= kInAll) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.finished_at && (oldest == entries_.end() || *it->second.finished_at < *oldest->second.finished_at))
        oldest = it;
    if (oldest == entries_.end()) throw ApiError(429, msg::kTooManyProgressRequests);
    entries_.erase(oldest);
  }
  auto progress = std::make_shared<Progress>();
  entries_.emplace(std::move(key), Entry{progress, std::nullopt});
  return progress;
}

void ProgressBoard::finish(const std::string& user, const std::string& id) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find({user, id});
  if (it == entries_.end()) return;
  it->second.progress->stage = ProgressStage::Finished;
  it->second.finished_at = now;
}

std::shared_ptr<Progress> ProgressBoard::find(const std::string& user, const std::string& id) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  auto it = entries_.find({user, id});
  return it == entries_.end() ? nullptr : it->second.progress;
}

Json progress_json(const std::string& id, const Progress& progress) {
  static constexpr const char* kStages[] = {"waiting", "reading", "writing", "reading back", "finished"};
  // Read once, so that "done" and the maximum below agree even while the request counts on: 12
  // done of 10 planned gives a total of 12.
  auto done = progress.done.load();
  Json body = Json::object();
  body["id"] = id;
  // kStages must follow the order of ProgressStage, whose value is the index.
  body["stage"] = kStages[static_cast<int>(progress.stage.load())];
  body["done"] = done;
  body["total"] = std::max(done, progress.total.load());
  body["cancelled"] = progress.cancelled.load();
  return body;
}

}  // namespace velmora::web::api
