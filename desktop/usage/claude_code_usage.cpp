/*
 * Adds up the tokens and the estimated cost recorded in the .jsonl transcripts below
 * ~/.claude/projects. A read is answered from the cache while that is fresh; otherwise the
 * transcript index scans the folder under a lock. The index remembers how far it has read each
 * file, so a scan normally reads only what was appended. Totals and the set of responses already
 * counted are shared by all files, so one file's share cannot be taken out again: when a known
 * file vanishes, is replaced or is rewritten, everything is recounted from zero. A last line still
 * being written is added to the returned answer only, never to the stored totals.
 */
#include "desktop/usage/claude_code_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/log.h"
#include "desktop/usage/model_prices.h"
#include "desktop/usage/transcript_line.h"

namespace desktop::usage {
namespace {

namespace fs = std::filesystem;

// Read in 1 MiB pieces: large enough that system calls do not show, small beside the line limit.
constexpr std::size_t kReadChunk = 1024 * 1024;
// The quotes are part of the search, so the bare word in running text does not match. A hit only
// earns the line a parse, and the parsed fields decide.
constexpr std::string_view kUsageWord = "\"usage\"";

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // An overflowing sum sticks at INT64_MAX instead of wrapping round to a negative count.
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// A 64-bit hash of a key, from 8-byte words with multiply-xorshift mixing; two seeds give 128 bits, so
// telling a million responses apart by hash has no practical chance of a collision.
std::uint64_t mix(std::uint64_t value) {
  // Each step can be undone (an xor with its own shift, a multiplication by an odd number), so two
  // different inputs never give the same output.
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

std::uint64_t hash_text(std::string_view text, std::uint64_t seed) {
  std::uint64_t state = seed ^ (text.size() * 0x9e3779b97f4a7c15ULL);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    state = mix(state ^ mix(word + seed));
  }
  // The last 0 to 7 bytes are padded with zeros: a 20-byte text gives two full words and 4 bytes
  // here. The length is mixed in as well, so texts that differ only in trailing zero bytes still
  // hash differently.
  std::uint64_t last = 0;
  std::memcpy(&last, text.data() + i, text.size() - i);
  return mix(state ^ mix(last + seed + text.size()));
}

// The matching row, or none.
const PriceRow* price_row(std::string_view model) {
  // The first matching prefix wins, so a longer, more specific prefix has to stand before a
  // shorter one that also matches.
  for (const auto& row : price_rows()) {
    if (model.starts_with(row.prefix)) return &row;
  }
  return nullptr;
}

std::int64_t mtime_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Json to_json(const ClaudeCodeUsage& usage) {
  return Json{{"available", usage.available},
              {"tokens_input", usage.tokens_input},
              {"tokens_output", usage.tokens_output},
              {"tokens_cache_read", usage.tokens_cache_read},
              {"tokens_cache_write", usage.tokens_cache_write},
              {"tokens_total", usage.tokens_total},
              {"cost_usd", usage.cost_usd},
              {"fetched_at_ms", usage.fetched_at_ms}};
}

namespace claude_code_usage {

namespace cache {
ReadingCache<ClaudeCodeUsage> CACHE;
}

std::optional<fs::path> projects_dir(const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  fs::path projects = fs::path(*home) / ".claude" / "projects";
  std::error_code error;
  // With an error code, a missing or unreadable folder gives "none" instead of an exception.
  if (!fs::is_directory(projects, error)) return std::nullopt;
  return projects;
}

// Appends the transcripts under `folder` to `list`, going down at most `depth` levels, this folder
// included. A folder that cannot be opened is skipped. Links match neither branch below, so they
// are not followed and cannot lead the walk in circles.
void jsonl_files::walk(const fs::path& folder, int depth, std::vector<fs::path>& list) {
  if (depth == 0) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Entries are collected first so that this folder is closed before the walk goes deeper; only
  // one directory is open at a time.
  std::vector<std::pair<fs::path, bool>> entries;  // (path, is a folder), in listing order
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems do not report the type in the listing, so it is looked up without
    // following links. Whatever is neither a folder nor a regular file is marked as a link and
    // thereby ignored.
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      entries.emplace_back(folder / entry->d_name, true);
    } else if (type == DT_REG && name.size() > 6 && name.ends_with(".jsonl")) {
      // "x.jsonl" counts; a dot-file named ".jsonl" has no extension
      entries.emplace_back(folder / entry->d_name, false);
    }
  }
  ::closedir(dir);
  for (const auto& [path, is_folder] : entries) {
    if (is_folder) walk(path, depth - 1, list);
    else list.push_back(path);
  }
}

TranscriptIndex& process_index() {
  // One index for the whole process, because its read offsets and totals must survive from scan to
  // scan. Its methods take no lock themselves; read_usage holds one around the scan.
  static TranscriptIndex index;
  return index;
}

std::mutex& process_index_lock() {
  static std::mutex lock;
  return lock;
}

core::Result<ClaudeCodeUsage> read_usage(const ReaderEnv& env, bool force, ScanDeps deps) {
  if (!force) {
    // `force` skips only this lookup; the new reading is still stored for later callers.
    if (auto fresh = deps.cache.fresh(env.steady_now(), kFreshSeconds)) return *fresh;
  }
  auto projects = projects_dir(env.home);
  if (!projects) {
    ClaudeCodeUsage none;
    none.fetched_at_ms = epoch_ms(env.wall_now());
    // Returned without being cached, so a projects folder created later is noticed by the very
    // next call.
    return none;
  }
  auto scanned = deps.run_scan([&] {
    std::lock_guard lock(deps.index_lock);
    return deps.index.scan(*projects);
  });
  // A failed scan is not stored either, so the next call tries again.
  if (!scanned) return core::fail("usage scan panicked: " + scanned.error().message);
  scanned->fetched_at_ms = epoch_ms(env.wall_now());
  // Age is measured on the steady clock and only the displayed time comes from the wall clock, so
  // changing the system time does not affect freshness.
  deps.cache.store(env.steady_now(), *scanned);
  return scanned;
}

}  // namespace claude_code_usage

// These have to be cleared together: a kept `seen_` would make the recount skip responses it has
// already met, and kept counts would be added to twice.
void TranscriptIndex::reset() {
  files_.clear();
  seen_.clear();
  unpriced_.clear();
  counts_ = {};
  overlong_lines_ = 0;
}

// Adds one line's tokens and cost to `counts`. `committed` is passed only for half-written last
// lines: its keys are checked for duplicates but never changed.
void TranscriptIndex::count_line(std::string_view line, Counts& counts, std::unordered_set<Key, KeyHash>& seen,
                                 const std::unordered_set<Key, KeyHash>* committed, std::set<std::string>& unpriced) {
  // Most lines carry no usage at all; a substring search rejects them before any parsing.
  if (line.find(kUsageWord) == std::string_view::npos) return;
  TranscriptFields fields;
  if (!read_transcript_line(line, fields) || !fields.has_usage) return;
  // A response may appear on several lines or in several files, and only its first appearance
  // counts. The colon keeps the ids "ab" and "c" apart from "a" and "bc". A line lacking either id
  // cannot be recognised again and counts each time.
  if (fields.has_message_id && fields.has_request_id) {
    std::string text = fields.message_id + ":" + fields.request_id;
    Key key{hash_text(text, 0x51ed270b27a3c4e1ULL), hash_text(text, 0x2545f4914f6cdd1dULL)};
    if (committed && committed->contains(key)) return;
    if (!seen.insert(key).second) return;
  }
  // With a split, 1000 cache-write tokens of which 300 are one-hour leave 700 as five-minute ones,
  // and a one-hour part above the total leaves 0. Without a split all of them count as
  // five-minute.
  std::int64_t one_hour = fields.has_cache_split ? fields.cache_1h : 0;
  std::int64_t five_minutes = fields.has_cache_split ? std::max<std::int64_t>(fields.cache_creation - one_hour, 0)
                                                     : fields.cache_creation;
  static const PriceRow kFallback = fallback_price();
  const PriceRow* row = fields.has_model ? price_row(fields.model) : nullptr;
  if (fields.has_model && !row && !fields.model.empty()) unpriced.insert(fields.model);
  double p = row ? row->input : kFallback.input;
  double q = row ? row->output : kFallback.output;
  // Prices are per million tokens, and the cache rates derive from the input price: 0.1 times for
  // reads, 1.25 for five-minute and 2 for one-hour writes. At prices of 3 and 15, 1000 input, 200
  // output, 10000 read, 700 five-minute and 300 one-hour tokens cost 3000 + 3000 + 3000 + 2625 +
  // 1800 = 13425 millionths.
  counts.cost += (p * static_cast<double>(fields.input) + q * static_cast<double>(fields.output) +
                  0.1 * p * static_cast<double>(fields.cache_read) + 1.25 * p * static_cast<double>(five_minutes) +
                  2 * p * static_cast<double>(one_hour)) /
                 1'000'000;
  counts.input = add_saturating(counts.input, fields.input);
  counts.output = add_saturating(counts.output, fields.output);
  counts.cache_read = add_saturating(counts.cache_read, fields.cache_read);
  counts.cache_write = add_saturating(counts.cache_write, fields.cache_creation);
}

// Reads what was added to one file since `state` and counts its complete lines. False comes back
// only for a known file whose counted lines may no longer match its content, and tells the caller
// to recount everything.
bool TranscriptIndex::advance(const fs::path& path, FileState& state, bool known, std::vector<Tail>& tails) {
  // O_NOFOLLOW: a transcript swapped for a link between the listing and here is not followed either.
  FdCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return !known;
  struct stat info;
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return !known;
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (known) {
    // With an offset of 500, a size of 400 means the file shrank, and 500 with a new time means it
    // was rewritten in place. A size of 650 is taken as 150 appended bytes.
    bool replaced = info.st_dev != state.device || info.st_ino != state.inode;
    bool shrank = size < state.offset;
    bool rewritten = size == state.offset && mtime_ns(info) != state.mtime_ns;
    if (replaced || shrank || rewritten) return false;
  } else {
    state = FileState{info.st_dev, info.st_ino, 0, 0, false, false};
  }
  state.mtime_ns = mtime_ns(info);
  // Once stopped, a file stays stopped until a full recount gives it a new state.
  if (state.stopped) return true;

  std::vector<char> buffer(kReadChunk);
  std::string carry;  // the start of a line that continues in the next piece
  // `position` is how far this call has read, while `state.offset` moves only past finished lines,
  // so an unfinished line is read again by the next scan.
  std::uint64_t position = state.offset;
  for (;;) {
    ssize_t got = ::pread(file.fd, buffer.data(), buffer.size(), static_cast<off_t>(position));
    if (got < 0) {
      if (errno == EINTR) continue;
      state.stopped = true;  // a read error ends the file; what came before it counts
      return true;
    }
    if (got == 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    while (start < piece.size()) {
      const void* found = std::memchr(piece.data() + start, '\n', piece.size() - start);
      if (!found) {
        if (!state.in_overlong) carry.append(piece.substr(start));
        // An overlong line is given up as soon as the limit is passed, so memory stays bounded.
        // From then on `carry` remains empty, which is why the line is counted here only once.
        if (carry.size() > kMaxTranscriptLine) {
          state.in_overlong = true;
          ++overlong_lines_;
          carry.clear();
          carry.shrink_to_fit();
        }
        break;
      }
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
      std::uint64_t line_end = position + end + 1;
      // This newline ends the overlong line; reading resumes normally right behind it.
      if (state.in_overlong) {
        state.in_overlong = false;
        state.offset = line_end;
        start = end + 1;
        continue;
      }
      std::string_view line;
      if (carry.empty()) {
        line = piece.substr(start, end - start);
      } else {
        carry.append(piece.substr(start, end - start));
        line = carry;
      }
      if (line.size() > kMaxTranscriptLine) {
        ++overlong_lines_;
      } else {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Text that is not UTF-8 ends the file here. The lines before it stay counted, and the
        // offset stays at the start of this line.
        if (!valid_utf8(line)) {
          state.stopped = true;
          return true;
        }
        count_line(line, counts_, seen_, nullptr, unpriced_);
      }
      state.offset = line_end;
      // `line` may point into `carry`, so it can be emptied only after the line has been counted.
      carry.clear();
      start = end + 1;
    }
    position += static_cast<std::uint64_t>(got);
    // The skipped bytes of an overlong line need no second look: the next scan continues in its
    // middle, with `in_overlong` still set.
    if (state.in_overlong) state.offset = position;
  }
  // The rest has no newline yet. The offset stays in front of it, so once finished the line is
  // read again and counted for good.
  if (!carry.empty() && !state.in_overlong && valid_utf8(carry)) tails.push_back(Tail{std::move(carry)});
  return true;
}

ClaudeCodeUsage TranscriptIndex::scan(const fs::path& projects) {
  std::vector<fs::path> paths;
  claude_code_usage::jsonl_files::walk(projects, 6, paths);

  // Nothing is known yet, or the earlier scans found no readable file, so there is nothing to
  // continue from.
  bool full = files_.empty();
  if (!full) {
    std::unordered_set<std::string> present;
    for (const auto& path : paths) present.insert(path.string());
    full = std::any_of(files_.begin(), files_.end(), [&](const auto& entry) { return !present.contains(entry.first); });
  }
  std::vector<Tail> tails;
  if (!full) {
    for (const auto& path : paths) {
      auto found = files_.find(path.string());
      bool known = found != files_.end();
      // A copy, stored back only after advance() has accepted the file.
      FileState state = known ? found->second : FileState{};
      if (!advance(path, state, known, tails)) {
        full = true;
        break;
      }
      // A file that could not be opened stays unknown, as a full scan would skip it.
      if (known || state.device != 0 || state.inode != 0) files_[path.string()] = state;
    }
  }
  if (full) {
    // The incremental pass may already have counted new lines of some files before it gave up, so
    // its counts and tails are thrown away too.
    reset();
    tails.clear();
    for (const auto& path : paths) {
      FileState state;
      advance(path, state, false, tails);
      if (state.device != 0 || state.inode != 0) files_[path.string()] = state;
    }
  }
  last_full_ = full;

  // Half-written last lines count in this answer only, after every complete line of every file.
  Counts answer = counts_;
  std::set<std::string> unpriced = unpriced_;
  // Keys from tails stay out of `seen_`; otherwise the finished line would be rejected as a
  // duplicate in the next scan and never be counted.
  std::unordered_set<Key, KeyHash> tail_seen;
  for (const auto& tail : tails) {
    std::string_view line = tail.bytes;
    count_line(line, answer, tail_seen, &seen_, unpriced);
  }

  auto& log = core::log("quorvane_desktop_lib::usage");
  if (!unpriced.empty()) {
    std::string names;
    for (const auto& name : unpriced) names += (names.empty() ? "" : ", ") + name;
    log.warn("no price row for {} — costing at FALLBACK rates; add them to PRICES", names);
  }
  if (overlong_lines_ > 0) {
    log.warn("skipped {} transcript lines longer than {} MiB", overlong_lines_, kMaxTranscriptLine / 1024 / 1024);
  }

  ClaudeCodeUsage usage;
  // Set even when no transcript was found: the projects folder exists, so zero is a real reading.
  usage.available = true;
  usage.tokens_input = answer.input;
  usage.tokens_output = answer.output;
  usage.tokens_cache_read = answer.cache_read;
  usage.tokens_cache_write = answer.cache_write;
  usage.tokens_total = add_saturating(add_saturating(answer.input, answer.output),
                                      add_saturating(answer.cache_read, answer.cache_write));
  usage.cost_usd = answer.cost;
  return usage;
}

}  // namespace desktop::usage
