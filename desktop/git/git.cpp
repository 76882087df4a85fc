/*
 * Runs the git program as a child process and turns its text output into the records the rest of
 * the program uses: status, history, branches, worktrees and diffs. Calls go through one runner; a
 * thin wrapper over it reduces a run to its trimmed text or nothing, and most queries build on
 * that wrapper. Parsing is kept apart from running, so the parsers work on plain text without a
 * repository. A failed query usually leaves its part of the result empty, whereas the unmerged
 * count and the fetch report an error text. No state is kept between calls, so each answer
 * reflects the repository at the moment git ran, and a result built from several runs is not one
 * snapshot.
 */
#include "desktop/git/git.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "core/child_process.h"
#include "core/utf8_lossy.h"
#include "desktop/git/git_text.h"

namespace git {
namespace {

namespace fs = std::filesystem;
using text::lines;
using text::parse_u32;
using text::split;
using text::trim;

// Returns the raw outcome, whatever the exit status. Callers that need the status, the error text,
// an environment or a deadline use this; the others use `git`, which folds all failures into one.
core::Result<core::ChildOutcome> run_git(const std::string& folder, const std::vector<std::string>& args,
                                         const core::ChildOptions& options = {}) {
  // `-C` has to stand before the subcommand. It makes git work in `folder` without changing this
  // process's own working directory, which all threads share.
  std::vector<std::string> argv = {"git", "-C", folder};
  argv.insert(argv.end(), args.begin(), args.end());
  return core::run_child(argv, options);
}

// Git prints "false" inside a bare repository or the .git folder and fails outside a repository.
// Comparing the optional with "true" makes both of these false.
bool inside_work_tree(const std::string& folder) {
  return git(folder, {"rev-parse", "--is-inside-work-tree"}) == "true";
}

// The names of a NUL-separated listing (`-z`), empty entries dropped.
std::vector<std::string> nul_list(const std::string& listing) {
  std::vector<std::string> names;
  for (std::string_view name : split(listing, '\0')) {
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// (behind, ahead) of `folder` against its upstream; zeros without one.
std::pair<std::uint32_t, std::uint32_t> upstream_counts(const std::string& folder) {
  // With three dots, `--left-right` counts the commits only the upstream has first and those only
  // HEAD has second. An answer of "2 3" therefore means 2 behind and 3 ahead; swapping the sides
  // would swap the meaning for all callers.
  auto answer = git(folder, {"rev-list", "--left-right", "--count", "@{u}...HEAD"});
  if (!answer) return {0, 0};
  auto counts = text::words(*answer);
  auto count_at = [&](std::size_t i) -> std::uint32_t {
    return i < counts.size() ? parse_u32(counts[i]).value_or(0) : 0;
  };
  return {count_at(0), count_at(1)};
}

// Appends one file's diff the way the working diff joins them: trailing white space removed, separated from
// the text before by exactly one line end, followed by one.
void append_file_diff(std::string& diff, std::string file_diff) {
  // A file whose diff is not valid UTF-8 is left out on its own; the text gathered so far and the
  // files after it are unaffected.
  if (!core::is_utf8(file_diff)) return;
  file_diff = text::trim_end(std::move(file_diff));
  if (file_diff.empty()) return;
  // The text may come from `git`, which trims the last line end, so one is put back first. "a"
  // joined with "b\n\n" gives "a\nb\n".
  if (!diff.empty() && !diff.ends_with('\n')) diff += '\n';
  diff += file_diff;
  diff += '\n';
}

// A temporary folder removed with everything in it when the holder goes.
class ScratchFolder {
 public:
  // `mkdtemp` replaces the X's inside `pattern` itself, so the string holds the real name
  // afterwards. On failure `path_` stays empty, which users must check and which tells the
  // destructor there is nothing to remove.
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-diff-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    // The error code overload is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Not copyable, because the first of two holders to go would delete the folder under the other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The untracked files as new-file diffs from one git run instead of one per file: a scratch index holding
// only intent-to-add entries for them, compared with the working tree. git prints each file exactly as a
// `diff --no-index /dev/null file` does; false when any step fails, so the caller can go file by file.
bool append_untracked_in_one_run(std::string& diff, const std::string& folder, const std::vector<std::string>& files) {
  ScratchFolder scratch;
  if (scratch.path().empty()) return false;
  std::string names;
  // Names end with a NUL to match `--pathspec-file-nul`, so names with spaces, quotes or line ends
  // arrive unchanged.
  for (const auto& file : files) names += file + '\0';
  core::ChildOptions options;
  // The index file does not exist yet, so git starts from an empty one and the repository's real
  // index, with whatever is staged, is not touched. Literal pathspecs keep a file named "*.txt"
  // from matching other files.
  options.env = {{"GIT_INDEX_FILE", (scratch.path() / "index").string()}, {"GIT_LITERAL_PATHSPECS", "1"}};
  options.stdin_text = std::move(names);
  auto added = run_git(folder, {"add", "--intent-to-add", "--pathspec-from-file=-", "--pathspec-file-nul"}, options);
  if (!added || !added->succeeded()) return false;
  // The names were meant for `add` alone; the environment must stay, since `diff` has to read the
  // same scratch index.
  options.stdin_text.reset();
  // Tracked files are absent from the scratch index, so a plain `diff` ignores them and shows only
  // the intent-to-add entries, as new files.
  auto shown = run_git(folder, {"diff"}, options);
  if (!shown || !shown->exited) return false;
  std::string_view all = shown->out;
  constexpr std::string_view kHeader = "diff --git ";
  // Output that opens differently cannot be cut at the headers below, so the caller has to take
  // the slower way.
  if (!all.empty() && !all.starts_with(kHeader)) return false;
  // Lines of file content carry a leading '+', '-' or space in a diff, so this text right after a
  // line end marks the next file's header, even when a file itself contains "diff --git ".
  const std::string boundary = "\n" + std::string(kHeader);
  while (!all.empty()) {
    std::size_t next = all.find(boundary);
    // The line end found belongs to the file before it: with `next` at 40 the piece is 41
    // characters long and the rest starts exactly at "diff --git ". Cutting per file lets
    // `append_file_diff` judge each one separately.
    std::size_t length = next == std::string_view::npos ? all.size() : next + 1;
    append_file_diff(diff, std::string(all.substr(0, length)));
    all.remove_prefix(length);
  }
  return true;
}

// Adds one item of git's "%D" decorations to the commit's refs.
void add_decoration(GitCommit& commit, std::string_view item) {
  if (item.starts_with("HEAD -> ")) {
    commit.refs.emplace_back(item.substr(8));
    commit.is_head = true;
  } else if (item == "HEAD") {
    commit.is_head = true;
  } else if (item == "origin/HEAD" || item == "grafted") {
  } else if (item.starts_with("tag: ")) {
    commit.refs.emplace_back(item.substr(5));
  } else {
    commit.refs.emplace_back(item);
  }
}

// Drops "origin/x" when the local "x" is listed too.
void drop_remote_duplicates(std::vector<std::string>& refs) {
  std::vector<std::string> kept;
  for (const auto& ref : refs) {
    if (ref.starts_with("origin/")) {
      std::string_view local = std::string_view(ref).substr(7);
      bool shadowed = std::any_of(refs.begin(), refs.end(),
                                  [&](const std::string& other) { return !other.starts_with("origin/") && other == local; });
      if (shadowed) continue;
    }
    kept.push_back(ref);
  }
  refs = std::move(kept);
}

}  // namespace

// No value means that git could not be run, ended with a failure or printed something other than
// UTF-8; an empty string is a successful run without output. Only the end is trimmed, because
// leading blanks carry meaning: a status entry such as " M file" starts with one.
std::optional<std::string> git(const std::string& folder, const std::vector<std::string>& args) {
  auto outcome = run_git(folder, args);
  if (!outcome || !outcome->succeeded() || !core::is_utf8(outcome->out)) return std::nullopt;
  return text::trim_end(std::move(outcome->out));
}

std::optional<std::string> current_branch(const std::string& folder) {
  auto branch = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::nullopt;
  // Git answers the literal "HEAD" when no branch is checked out; the short hash then stands in,
  // as in "detached@1a2b3c4". In a repository without commits the first call already fails and
  // there is no value.
  if (*branch != "HEAD") return branch;
  auto hash = git(folder, {"rev-parse", "--short", "HEAD"});
  if (!hash) return std::nullopt;
  return "detached@" + *hash;
}

// Cuts everything up to the last '@' of the authority, the part between "://" and the next '/',
// '?' or '#'. Taking the last one matters when a password contains '@': "u:p@q@host" becomes
// "host". An '@' later in the path is left alone, and text without "://", such as
// "git@host:team/app", comes back unchanged.
std::string without_credentials(const std::string& url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  std::size_t authority = scheme_end + 3;
  std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  std::size_t at = url.rfind('@', authority_end - 1);
  if (at == std::string::npos || at < authority || at >= authority_end) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

std::optional<std::pair<std::string, std::string>> repo_identity(const std::string& folder) {
  // The remote's address comes first so that clones in different folders share one identity.
  // Credentials are removed before the id is built, so they do not end up in it.
  if (auto url = git(folder, {"config", "--get", "remote.origin.url"}); url && !url->empty()) {
    std::string id = without_credentials(std::string(trim(*url)));
    while (!id.empty() && id.back() == '/') id.pop_back();
    while (id.ends_with(".git")) id.resize(id.size() - 4);
    // Cutting at ':' as well as '/' handles the short form: "git@host:app" gives the name "app".
    auto cut = id.find_last_of("/:");
    std::string name = cut == std::string::npos ? id : id.substr(cut + 1);
    return std::pair{id, name};
  }
  if (auto top = git(folder, {"rev-parse", "--show-toplevel"}); top && !top->empty()) {
    std::string name = fs::path(*top).filename().string();
    // A path ending in its root, such as "/", has no file name, so the whole path serves as the
    // name.
    if (name.empty()) name = *top;
    // The prefix keeps an id made from a local path distinct from one made from a remote address.
    return std::pair{"path:" + *top, name};
  }
  return std::nullopt;
}

// Entries have the form "XY path", X being the index state and Y the working tree state. "R
// new.txt" followed by "old.txt" gives one change: new.txt, "R", staged. " M a" gives a, "M", not
// staged, and "AM b" gives b once, as "A" and staged, since X wins when it is set.
std::vector<GitFileChange> parse_status(const std::string& listing) {
  std::vector<GitFileChange> changes;
  auto entries = split(listing, '\0');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string_view entry = entries[i];
    if (entry.size() <= 2) continue;
    char x = entry[0], y = entry[1];
    bool staged = x != '?' && x != ' ';
    char letter = staged ? x : y;
    // A rename or copy names its old path in the entry that follows.
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') ++i;
    std::string_view path = entry.size() > 3 ? entry.substr(3) : std::string_view();
    // Letters outside this set, a type change "T" for example, are reported as "M".
    bool known = std::string_view("?ACDRU").find(letter) != std::string_view::npos;
    changes.push_back({std::string(path), known ? std::string(1, letter) : "M", staged});
  }
  return changes;
}

// The field order must match the format string in `overview`. Missing trailing fields read as
// empty, so a short line still gives a commit.
GitCommit parse_log_line(const std::string& line) {
  auto fields = split(line, '\x1f');
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
  GitCommit commit;
  commit.hash = field(0);
  commit.short_hash = field(1);
  for (auto parent : text::words(field(2))) commit.parents.emplace_back(parent);
  for (std::string_view item : split(field(3), ',')) {
    item = trim(item);
    if (!item.empty()) add_decoration(commit, item);
  }
  // Needs the complete list, since a local branch may be listed after its remote counterpart.
  drop_remote_duplicates(commit.refs);
  commit.subject = field(4);
  commit.author = field(5);
  commit.date = field(6);
  return commit;
}

GitOverview overview(const std::string& folder) {
  GitOverview result;
  if (!inside_work_tree(folder)) return result;
  result.is_repo = true;
  // Empty in a repository without commits, while `is_repo` remains true.
  result.branch = current_branch(folder).value_or("");
  result.upstream = git(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  std::tie(result.behind, result.ahead) = upstream_counts(folder);
  // `-uall` lists the files inside an untracked folder one by one instead of the folder alone, and
  // `-z` leaves unusual names unquoted, as `parse_status` expects.
  if (auto listing = git(folder, {"status", "--porcelain=v1", "-uall", "-z"})) result.changes = parse_status(*listing);
  // The unit separator %x1f divides the fields because subjects and author names may contain
  // ordinary punctuation; %s is a single line, so one line is one commit.
  if (auto log = git(folder, {"log", "-n", "120", "--pretty=format:%H%x1f%h%x1f%P%x1f%D%x1f%s%x1f%an%x1f%cr"})) {
    for (auto line : lines(*log)) result.commits.push_back(parse_log_line(std::string(line)));
  }
  return result;
}

namespace detail {

std::vector<std::string> untracked_files(const std::string& folder) {
  std::vector<std::string> files;
  auto listing = git(folder, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!listing) return files;
  // A nested repository is listed as its folder; a file diff has nothing to show for it.
  for (auto& name : nul_list(*listing)) {
    if (!name.ends_with('/')) files.push_back(std::move(name));
  }
  return files;
}

void append_untracked_one_by_one(std::string& diff, const std::string& folder, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    // `--no-index` exits with 1 when the files differ, which is the normal case here, so the
    // status is not checked and `git` could not be used. The "--" keeps a file name starting with
    // '-' from being read as an option.
    auto outcome = run_git(folder, {"diff", "--no-index", "--", "/dev/null", file});
    if (outcome) append_file_diff(diff, std::move(outcome->out));
  }
}

}  // namespace detail

std::string working_diff(const std::string& folder) {
  std::string diff = git(folder, {"diff", "HEAD"}).value_or("");
  auto files = detail::untracked_files(folder);
  if (files.empty()) return diff;
  // The one-run attempt works on a copy, so the fallback starts from the tracked changes alone.
  std::string joined = diff;
  if (append_untracked_in_one_run(joined, folder, files)) return joined;
  detail::append_untracked_one_by_one(diff, folder, files);
  return diff;
}

std::vector<BranchInfo> local_branches(const std::string& folder) {
  std::vector<BranchInfo> branches;
  auto listing = git(folder, {"for-each-ref", "refs/heads", "--format=%(refname:short)\x1f%(worktreepath)"});
  if (!listing) return branches;
  for (auto line : lines(*listing)) {
    auto pieces = split(line, '\x1f');
    if (pieces[0].empty()) continue;
    BranchInfo branch{std::string(pieces[0]), std::nullopt};
    // Git prints an empty path for a branch that is not checked out in any worktree; such a branch
    // keeps no path.
    if (pieces.size() > 1 && !pieces[1].empty()) branch.worktree_path = std::string(pieces[1]);
    branches.push_back(std::move(branch));
  }
  return branches;
}

BranchOptions branch_options(const std::string& folder) {
  BranchOptions options;
  if (!inside_work_tree(folder)) return options;
  options.is_repo = true;
  options.current = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"}).value_or("");
  // "HEAD" here means detached; unlike `current_branch`, this reports no branch at all.
  if (options.current == "HEAD") options.current.clear();
  // Full names are requested because the short form of a remote's HEAD loses its "/HEAD" ending,
  // by which the loop recognises and skips it. "refs/remotes/origin/dev" becomes "origin/dev".
  if (auto listing = git(folder, {"for-each-ref", "refs/remotes", "--format=%(refname)"})) {
    constexpr std::string_view kPrefix = "refs/remotes/";
    for (auto line : lines(*listing)) {
      if (line.ends_with("/HEAD") || !line.starts_with(kPrefix) || line.size() == kPrefix.size()) continue;
      options.remote.emplace_back(line.substr(kPrefix.size()));
    }
  }
  options.local = local_branches(folder);
  auto has_remote = [&](std::string_view name) {
    return std::find(options.remote.begin(), options.remote.end(), name) != options.remote.end();
  };
  auto has_local = [&](std::string_view name) {
    return std::any_of(options.local.begin(), options.local.end(), [&](const BranchInfo& b) { return b.name == name; });
  };
  // The remote's recorded default wins, then the usual names on origin, then the same names
  // locally, then the current branch. With a detached head and none of these, the result is empty.
  if (auto head = git(folder, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}); head && !head->empty()) {
    options.default_ref = *head;
  } else if (has_remote("origin/main")) {
    options.default_ref = "origin/main";
  } else if (has_remote("origin/master")) {
    options.default_ref = "origin/master";
  } else if (has_local("main")) {
    options.default_ref = "main";
  } else if (has_local("master")) {
    options.default_ref = "master";
  } else {
    options.default_ref = options.current;
  }
  return options;
}

// Reads NUL-separated attributes in which an empty entry closes a worktree's block; attributes not
// handled below are ignored.
std::vector<WorktreeStatus> parse_worktree_list(const std::string& listing) {
  std::vector<WorktreeStatus> worktrees;
  WorktreeStatus current;
  auto finish_block = [&] {
    if (!current.path.empty()) {
      // Git lists the main worktree first, so this has to be read before the push.
      current.is_main = worktrees.empty();
      worktrees.push_back(std::move(current));
    }
    // Resets the flags too; otherwise "locked" or "detached" would carry over into the next
    // worktree.
    current = WorktreeStatus{};
  };
  for (std::string_view line : split(listing, '\0')) {
    if (line.empty()) {
      finish_block();
    } else if (line.starts_with("worktree ")) {
      current.path = line.substr(9);
    } else if (line.starts_with("HEAD ")) {
      // Keeps the first 8 characters of the hash, after the 5 of "HEAD ".
      current.head = line.substr(5, 8);
    } else if (line.starts_with("branch ")) {
      std::string_view branch = line.substr(7);
      if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
      current.branch = branch;
    } else if (line == "detached") {
      current.detached = true;
    } else if (line == "locked" || line.starts_with("locked ")) {
      current.locked = true;
    } else if (line == "prunable" || line.starts_with("prunable ")) {
      current.prunable = true;
    }
  }
  // Closes a last block that had no empty entry after it; when it was already closed, the path is
  // empty and nothing is added.
  finish_block();
  return worktrees;
}

RepoMap repo_map(const std::string& folder) {
  RepoMap map;
  if (!inside_work_tree(folder)) return map;
  map.is_repo = true;
  if (auto listing = git(folder, {"worktree", "list", "--porcelain", "-z"})) map.worktrees = parse_worktree_list(*listing);
  for (auto& worktree : map.worktrees) {
    // Git calls a worktree prunable when its folder is typically gone, so there is nothing to ask
    // there and its counts keep their initial values.
    if (worktree.prunable) continue;
    if (auto status = git(worktree.path, {"status", "--porcelain=v1", "-uall", "-z"})) {
      // A number of changed files rather than a flag: a file counts once even when it has both
      // staged and unstaged changes.
      worktree.dirty = static_cast<std::uint32_t>(parse_status(*status).size());
    }
    std::tie(worktree.behind, worktree.ahead) = upstream_counts(worktree.path);
  }
  map.branches = local_branches(folder);
  return map;
}

core::Result<std::uint32_t> branch_unmerged_count(const std::string& folder, const std::string& branch) {
  if (branch.empty() || branch.starts_with('-') || branch.find('\0') != std::string::npos) return 0u;
  // Counts commits reachable from the branch but from no other branch, remote branch or tag.
  // `--exclude` acts only on the ref option that follows it, so it must stand directly before
  // `--branches`; without it the branch would hide its own commits and the count would be 0. With
  // 3 own commits of which 2 are pushed, the answer is 1.
  auto answer = git(folder, {"rev-list", "--count", "refs/heads/" + branch, "--not", "--exclude=" + branch,
                             "--branches", "--remotes", "--tags"});
  auto count = answer ? parse_u32(trim(*answer)) : std::nullopt;
  // An unreadable answer must not pass as 0, which would say that no commit exists only here.
  if (!count) return core::fail("couldn't count the commits of " + branch + " that exist nowhere else");
  return *count;
}

// Success means either that the remote branch was fetched or that `base_ref` names nothing to
// fetch, such as a local branch.
core::Result<void> fetch_base(const std::string& folder, const std::string& base_ref, std::chrono::milliseconds limit) {
  std::string ref(trim(base_ref));
  if (ref.empty() || ref.starts_with('-') || ref.find('\0') != std::string::npos) return {};
  std::size_t slash = ref.find('/');
  if (slash == std::string::npos || slash + 1 == ref.size()) return {};
  // Splits at the first slash: "origin/feature/x" is remote "origin" and branch "feature/x".
  std::string remote = ref.substr(0, slash), branch = ref.substr(slash + 1);
  std::string remotes = git(folder, {"remote"}).value_or("");
  auto names = lines(remotes);
  // A local branch may contain a slash as well; "feature/x" is left alone unless a remote is
  // called "feature".
  if (std::find(names.begin(), names.end(), remote) == names.end()) return {};

  core::ChildOptions options;
  // Nobody can answer a prompt here. These settings make git and ssh fail at once when credentials
  // are missing instead of waiting until the deadline.
  options.env = {{"GIT_TERMINAL_PROMPT", "0"},
                 {"GIT_ASKPASS", "true"},
                 {"SSH_ASKPASS", "true"},
                 {"GIT_SSH_COMMAND", "ssh -oBatchMode=yes"}};
  options.deadline = limit;
  // Only the first line of standard error is reported; a remote that floods it must not fill memory.
  options.output_cap = 1 << 20;
  QV_TRY(auto outcome,
         run_git(folder, {"fetch", remote, "refs/heads/" + branch + ":refs/remotes/" + remote + "/" + branch}, options));
  if (outcome.timed_out) {
    auto ms = limit.count();
    char seconds[32];
    // Whole seconds are shown without a fraction: 30000 ms reads "30s" and 1500 ms reads "1.5s".
    if (ms % 1000 == 0) {
      std::snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(ms / 1000));
    } else {
      std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(ms) / 1000.0);
    }
    return core::fail(std::string("git took longer than ") + seconds + "s");
  }
  if (outcome.succeeded()) return {};
  return core::fail(text::first_error_line(outcome.err, "git fetch failed"));
}

}  // namespace git
