// What Claude Code spent on this machine, added up from its transcripts under ~/.claude/projects: tokens
// by kind and their cost at list prices, each model response counted once across all files.
//
// Scans are incremental: the index remembers how far each file was read, so a later scan reads only the
// bytes appended since. A half-written last line is counted in the answer but not remembered, so it is
// read again once complete. A file that shrank, was replaced or was removed makes the next scan start
// over. Whatever the sequence, the totals equal those of a fresh full scan.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "desktop/usage/usage_records.h"

namespace desktop::usage {

struct ClaudeCodeUsage {
  bool available = false;
  std::int64_t tokens_input = 0;
  std::int64_t tokens_output = 0;
  std::int64_t tokens_cache_read = 0;
  std::int64_t tokens_cache_write = 0;
  std::int64_t tokens_total = 0;
  double cost_usd = 0;
  std::int64_t fetched_at_ms = 0;
};

Json to_json(const ClaudeCodeUsage& usage);

// A line longer than this (16 MiB) is skipped and counted, so no line is ever held whole beyond it.
inline constexpr std::size_t kMaxTranscriptLine = 16 * 1024 * 1024;

namespace claude_code_usage {

inline constexpr std::int64_t kFreshSeconds = 119;

// `HOME`/.claude/projects when it is a folder.
std::optional<std::filesystem::path> projects_dir(const std::optional<std::string>& home);

namespace jsonl_files {
// Appends the regular *.jsonl files found under `folder`, down `depth` levels, in listing order, depth
// first; symbolic links are never followed.
void walk(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& list);
}  // namespace jsonl_files

}  // namespace claude_code_usage

// The running totals of the transcripts. Not thread-safe: the command holds one behind a mutex.
class TranscriptIndex {
 public:
  struct Counts {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cache_read = 0;
    std::int64_t cache_write = 0;
    double cost = 0;
  };

  // Brings the index up to date with `projects` and answers the totals (available true, time unset).
  ClaudeCodeUsage scan(const std::filesystem::path& projects);

  // What the last scan found beyond the totals.
  std::uint64_t overlong_lines() const { return overlong_lines_; }
  const std::set<std::string>& unpriced_models() const { return unpriced_; }
  bool last_scan_was_full() const { return last_full_; }
  std::size_t files() const { return files_.size(); }

 private:
  struct Key {
    std::uint64_t high;
    std::uint64_t low;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return static_cast<std::size_t>(key.high ^ (key.low * 0x9e3779b97f4a7c15ULL)); }
  };
  struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t offset = 0;     // end of the last complete line read
    bool stopped = false;         // a read error or invalid UTF-8: the rest of the file never counts
    bool in_overlong = false;     // `offset` lies inside a line already judged too long
  };
  // The part of a line that was not complete at the end of a file, counted for one answer only.
  struct Tail {
    std::string bytes;
  };

  void reset();
  // Reads `path` from its remembered offset; a tail is appended to `tails`. False when the file changed
  // under the index in a way only a full scan can account for.
  bool advance(const std::filesystem::path& path, FileState& state, bool known, std::vector<Tail>& tails);
  // Counts one complete line into `counts`, de-duplicating against `seen` (and `extra_seen` when given).
  void count_line(std::string_view line, Counts& counts, std::unordered_set<Key, KeyHash>& seen,
                  const std::unordered_set<Key, KeyHash>* committed, std::set<std::string>& unpriced);

  std::unordered_map<std::string, FileState> files_;
  std::unordered_set<Key, KeyHash> seen_;
  std::set<std::string> unpriced_;
  Counts counts_;
  std::uint64_t overlong_lines_ = 0;
  bool last_full_ = false;
};

namespace claude_code_usage {

namespace cache {
extern ReadingCache<ClaudeCodeUsage> CACHE;
}

// The command's body: the cached totals when fresh, else a scan of the index (`scan` runs it, on the
// blocking pool in the program) through `run_scan`.
struct ScanDeps {
  TranscriptIndex& index;
  std::mutex& index_lock;
  ReadingCache<ClaudeCodeUsage>& cache;
  // Runs the scan; a failure inside it comes back as an error.
  std::function<core::Result<ClaudeCodeUsage>(std::function<ClaudeCodeUsage()>)> run_scan;
};
core::Result<ClaudeCodeUsage> read_usage(const ReaderEnv& env, bool force, ScanDeps deps);

// The process's index and its lock.
TranscriptIndex& process_index();
std::mutex& process_index_lock();

}  // namespace claude_code_usage

}  // namespace desktop::usage
