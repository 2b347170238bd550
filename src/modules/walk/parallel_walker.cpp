#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "modules/walk/dir_listing.hpp"
#include "modules/walk/walk_rules.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::walk {

namespace {

// One admitted entry waiting for its visit: files as well as folders, so that a folder full
// of large files is spread over every worker rather than left to the one that listed it.
struct Job {
  std::string path;
  std::size_t name_offset = 0;
  std::size_t depth = 0;
  EntryType type = EntryType::Other;
  // The rules of the folder that holds the entry; a folder's own are built by the worker
  // that reads it, so ignore files load in parallel too.
  std::shared_ptr<const ignore::DirRules> parent_rules;
  bool is_root = false;
  std::string order_key;  // with WalkOptions::order_keys
};

// A folder's key extended to its entry at `index`. The sequential walk visits a folder's entries
// in listing order right after the folder, so appending the index (big-endian, so that bytes
// compare as numbers) orders keys as that walk visits entries.
void append_order_index(std::string& key, std::size_t index) {
  const auto i = static_cast<std::uint32_t>(index);
  const char bytes[4] = {static_cast<char>(i >> 24), static_cast<char>(i >> 16), static_cast<char>(i >> 8),
                         static_cast<char>(i)};
  key.append(bytes, sizeof bytes);
}

// Each worker keeps its own queue: it takes its newest job (staying close to depth first, so
// the first results come from one corner of the tree), and an idle worker steals the oldest
// job of another (the largest piece of work left).
class JobQueues {
 public:
  explicit JobQueues(unsigned workers) : queues_(workers) {
    for (auto& q : queues_) q = std::make_unique<Queue>();
  }

  void push(unsigned worker, std::vector<Job>& jobs) {
    if (jobs.empty()) return;
    pending_.fetch_add(jobs.size());
    {
      Queue& q = *queues_[worker];
      std::lock_guard lock(q.mutex);
      // The first listed entry ends on top.
      for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) q.jobs.push_back(std::move(*it));
    }
    jobs.clear();
    if (sleepers_.load() > 0) idle_.notify_all();
  }

  // The next job for `worker`, or false when the walk is over (everything done, or quit).
  bool pop(unsigned worker, Job& out) {
    for (;;) {
      if (quit_.load(std::memory_order_relaxed)) return false;
      if (take(worker, out)) return true;
      if (pending_.load() == 0) return false;
      // Nothing to take but work in progress elsewhere: wait for more (the time limit covers
      // a push that happened between the look and the wait).
      std::unique_lock lock(idle_mutex_);
      sleepers_.fetch_add(1);
      idle_.wait_for(lock, std::chrono::microseconds(500));
      sleepers_.fetch_sub(1);
    }
  }

  void finished_one() {
    if (pending_.fetch_sub(1) == 1) idle_.notify_all();
  }

  void quit() {
    quit_.store(true);
    idle_.notify_all();
  }
  bool quitting() const { return quit_.load(std::memory_order_relaxed); }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<Job> jobs;
  };

  bool take(unsigned worker, Job& out) {
    {
      Queue& own = *queues_[worker];
      std::lock_guard lock(own.mutex);
      if (!own.jobs.empty()) {
        out = std::move(own.jobs.back());
        own.jobs.pop_back();
        return true;
      }
    }
    for (std::size_t k = 1; k < queues_.size(); ++k) {
      Queue& other = *queues_[(worker + k) % queues_.size()];
      std::lock_guard lock(other.mutex);
      if (!other.jobs.empty()) {
        out = std::move(other.jobs.front());
        other.jobs.pop_front();
        return true;
      }
    }
    return false;
  }

  std::vector<std::unique_ptr<Queue>> queues_;
  std::atomic<std::size_t> pending_{0};  // pushed and not yet finished
  std::atomic<bool> quit_{false};
  std::atomic<int> sleepers_{0};
  std::mutex idle_mutex_;
  std::condition_variable idle_;
};

class Worker {
 public:
  Worker(unsigned index, const detail::RootInfo& root, const WalkOptions& options, JobQueues& queues)
      : index_(index), root_(root), options_(options), queues_(queues) {}

  void run(const Visitor& visit) {
    Job job;
    while (queues_.pop(index_, job)) {
      run_one(job, visit);
      queues_.push(index_, found_);
      queues_.finished_one();
    }
  }

 private:
  void run_one(const Job& job, const Visitor& visit) {
    const std::string_view path = job.path;
    const Entry entry = job.is_root ? detail::root_entry(root_)
                                    : Entry{.path = path,
                                            .name = path.substr(job.name_offset),
                                            .depth = job.depth,
                                            .type = job.type,
                                            .relative_offset = root_.relative_offset,
                                            .order_key = job.order_key};
    const Visit v = visit(entry);
    if (v == Visit::Quit) return queues_.quit();
    if (v == Visit::Skip || !detail::may_enter(options_, entry)) return;
    const std::string& dir = job.is_root ? root_.base : job.path;
    if (!listing_.read(dir.c_str(), job.is_root) || listing_.empty()) return;
    std::shared_ptr<const ignore::DirRules> rules;
    if (job.is_root) rules = root_.rules;
    else if (job.parent_rules) rules = job.parent_rules->child(entry.name);

    for (std::size_t i = 0; i < listing_.size(); ++i) {
      if (queues_.quitting()) return;
      detail::join_path(child_path_, dir, listing_.name(i));
      const std::size_t name_offset = child_path_.size() - listing_.name(i).size();
      const Entry child{.path = child_path_,
                        .name = std::string_view(child_path_).substr(name_offset),
                        .depth = entry.depth + 1,
                        .type = listing_.type(i),
                        .relative_offset = root_.relative_offset};
      if (!detail::admit(options_, rules.get(), child)) continue;
      found_.push_back(Job{.path = child_path_,
                           .name_offset = name_offset,
                           .depth = child.depth,
                           .type = child.type,
                           .parent_rules = rules});
      if (options_.order_keys) {
        found_.back().order_key = job.order_key;
        append_order_index(found_.back().order_key, i);
      }
    }
  }

  unsigned index_;
  const detail::RootInfo& root_;
  const WalkOptions& options_;
  JobQueues& queues_;
  detail::DirListing listing_;
  std::string child_path_;
  std::vector<Job> found_;
};

}  // namespace

unsigned default_walk_threads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, 12u);
}

void walk_parallel(std::string_view root_text, const WalkOptions& options,
                   const std::function<Visitor()>& make_visitor) {
  const detail::RootInfo root = detail::describe_root(root_text, options);
  const unsigned count = options.threads ? options.threads : default_walk_threads();
  JobQueues queues(count);
  std::vector<Job> start;
  start.push_back(Job{.path = root.given, .depth = 0, .type = root.type, .is_root = true});
  queues.push(0, start);

  std::vector<std::thread> threads;
  threads.reserve(count - 1);
  for (unsigned i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&, i] {
        const Visitor visit = make_visitor();
        Worker(i, root, options, queues).run(visit);
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: walk with those that started
    }
  }
  const Visitor visit = make_visitor();
  Worker(0, root, options, queues).run(visit);
  for (auto& t : threads) t.join();
}

}  // namespace torvanel::walk
