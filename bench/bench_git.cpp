// The git queries against bare git doing the same work, on a generated repository: each figure is our
// command's median time over the median of the same git invocations run directly, in the same run.
// Full: 50,000 commits, 20,000 files, 2,000 branches, 20 worktrees; --short: a tenth. The repository is
// made once with `git fast-import` and kept beside the benchmark; each run lays a fresh change over it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "desktop/git/git.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The first four counts shape the stored repository and take effect only when it is built;
// modified and untracked are applied afresh on each run. main fills the fields by position, so
// their order matters.
struct Size {
  int commits, files, branches, worktrees, modified, untracked;
};

// Takes args by value so that "git -C folder" can go in front of the caller's words. A git that
// could not be run and one that exited with an error both give false.
bool git_ok(const fs::path& folder, std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  args.insert(args.begin(), {"git", "-C", folder.string()});
  core::ChildOptions options;
  options.stdin_text = std::move(input);
  options.output_cap = 1 << 16;
  auto outcome = core::run_child(args, options);
  if (!outcome || !outcome->succeeded()) {
    // Three words were put in front, so args[3] is the caller's first one, such as "init"; args
    // must therefore not be empty.
    std::fprintf(stderr, "git %s failed: %s\n", args[3].c_str(), outcome ? outcome->err.c_str() : outcome.error().message.c_str());
    return false;
  }
  return true;
}

// Spreads the files over 100 folders: 1234 becomes src/dir34/file1234.txt. import_stream and
// lay_change both derive paths here, so edits land on files that were committed.
std::string file_name(int i) { return "src/dir" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt"; }

// One fast-import stream: a first commit with every file, then commits that each change three files;
// branches point at commits spread over the history, every 25th commit merges the one 10 before it.
std::string import_stream(const Size& size) {
  std::string stream;
  stream.reserve(static_cast<std::size_t>(size.files) * 80 + static_cast<std::size_t>(size.commits) * 300);
  // fast-import reads exactly the number of bytes announced, so the count must match the text:
  // "change 1" is sent as "data 8". The newline after the text is not counted.
  auto data = [&](const std::string& text) { stream += "data " + std::to_string(text.size()) + "\n" + text + "\n"; };
  // Commit c gets mark :c, which lets the later from, merge and reset lines name it by number.
  for (int c = 1; c <= size.commits; ++c) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(c) + "\n";
    // Dates are computed, one minute apart, rather than read from the clock, so history order is
    // the same whenever the repository is built.
    stream += "committer Bench <b@example.invalid> " + std::to_string(1'600'000'000 + c * 60) + " +0000\n";
    data("change " + std::to_string(c));
    if (c > 1) stream += "from :" + std::to_string(c - 1) + "\n";
    // Commit 25 names commit 15 as its second parent. That commit is already an ancestor through
    // the from chain, so the merge adds a parent link but no new history.
    if (c > 10 && c % 25 == 0) stream += "merge :" + std::to_string(c - 10) + "\n";
    if (c == 1) {
      for (int f = 0; f < size.files; ++f) {
        stream += "M 100644 inline " + file_name(f) + "\n";
        data("line one of " + std::to_string(f) + "\nline two\nline three\n");
      }
    } else {
      for (int k = 0; k < 3; ++k) {
        // Picks three different files, since the offsets 0, 13 and 26 are smaller than either file
        // count: commit 2 changes files 14, 27 and 40.
        int f = (c * 7 + k * 13) % size.files;
        stream += "M 100644 inline " + file_name(f) + "\n";
        // An inline blob replaces the whole file, so all three lines are sent again; the commit
        // number in the second one makes the content new.
        data("line one of " + std::to_string(f) + "\nchanged in " + std::to_string(c) + "\nline three\n");
      }
    }
  }
  for (int b = 0; b < size.branches; ++b) {
    // The 1 + keeps the target within 1..commits, the range of marks in use: topic-0 points at
    // commit 1 and topic-1 at commit 38.
    stream += "reset refs/heads/topic-" + std::to_string(b) + "\nfrom :" + std::to_string(1 + (b * 37) % size.commits) + "\n\n";
  }
  return stream;
}

bool make_repository(const fs::path& repo, const Size& size) {
  // The marker is written as the last step, so its presence means that the repository and its
  // worktrees were finished. Without it, a half-built folder is wiped and built again.
  if (fs::exists(repo / ".bench-ready")) return true;
  fs::remove_all(repo);
  fs::create_directories(repo);
  std::fprintf(stderr, "making the benchmark repository in %s\n", repo.c_str());
  if (!git_ok(repo, {"init", "-q", "-b", "main"})) return false;
  if (!git_ok(repo, {"fast-import", "--quiet"}, import_stream(size))) return false;
  // fast-import writes objects and refs but neither index nor working files; this checkout fills
  // them in.
  if (!git_ok(repo, {"checkout", "-q", "-f", "main"})) return false;
  for (int w = 0; w < size.worktrees; ++w) {
    auto folder = repo.parent_path() / ("wt-" + std::to_string(w));
    // The worktrees lie beside the repository, so removing it left them behind, and git refuses to
    // add a worktree in a folder that has files.
    fs::remove_all(folder);
    // Each worktree needs a branch of its own because main is already checked out in the
    // repository itself.
    if (!git_ok(repo, {"worktree", "add", "-q", "-b", "wt-" + std::to_string(w), folder.string(), "main"})) return false;
  }
  // Keeps the marker out of the untracked files that the measured commands list.
  std::ofstream(repo / ".git" / "info" / "exclude", std::ios::app) << ".bench-ready\n";
  std::ofstream(repo / ".bench-ready") << "ok\n";
  return true;
}

// Undoes the previous run's edits and new files before laying the same ones again, so changes do
// not pile up from run to run.
void lay_change(const fs::path& repo, const Size& size) {
  git_ok(repo, {"checkout", "-q", "-f", "main"});
  git_ok(repo, {"clean", "-q", "-f", "-d", "-e", ".bench-ready"});
  for (int i = 0; i < size.modified; ++i) {
    // Steps of three hit a different file each time while modified * 3 stays within files: 15,000
    // of 20,000 in full mode, 1,500 of 2,000 in short mode.
    std::ofstream(repo / file_name((i * 3) % size.files), std::ios::app) << "a local edit\n";
  }
  for (int i = 0; i < size.untracked; ++i) {
    // Fifty files share a folder, so file 120 is new/untracked2/n120.txt. diff_direct in main
    // rebuilds these names by the same formula; change both together.
    fs::create_directories(repo / ("new/untracked" + std::to_string(i / 50)));
    std::ofstream(repo / ("new/untracked" + std::to_string(i / 50)) / ("n" + std::to_string(i) + ".txt")) << "fresh " << i << "\n";
  }
}

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto started = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  // The middle of an odd number of runs, index 3 of 7; runs must be at least 1.
  return times[times.size() / 2];
}

// The same git invocations our query makes, run one after the other with their output read and dropped.
void run_direct(const std::string& folder, const std::vector<std::vector<std::string>>& commands) {
  for (auto args : commands) {
    args.insert(args.begin(), {"git", "-C", folder});
    (void)core::run_child(args);
  }
}

void report(const char* name, double ours, double direct) {
  std::printf("%s_ms: %.1f ms\n%s_git_ms: %.1f ms\n%s_ratio: %.2f ratio\n", name, ours, name, direct, name, ours / direct);
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  Size size = short_mode ? Size{5'000, 2'000, 200, 2, 500, 50} : Size{50'000, 20'000, 2'000, 20, 5'000, 500};
  // Each mode has its own folder next to the executable, so one mode's marker never vouches for
  // the other's repository.
  fs::path root = fs::absolute(fs::path(argv[0])).parent_path() / (short_mode ? "bench-git-short" : "bench-git-full");
  fs::path repo = root / "repo";
  if (!make_repository(repo, size)) return 1;
  lay_change(repo, size);
  const std::string r = repo.string();
  const int runs = short_mode ? 5 : 7;

  // main has no upstream here, so the @{u} commands fail; run_direct ignores that, and their
  // process start still counts.
  const std::vector<std::vector<std::string>> overview_git = {
      {"rev-parse", "--is-inside-work-tree"}, {"rev-parse", "--abbrev-ref", "HEAD"},
      {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}, {"rev-list", "--left-right", "--count", "@{u}...HEAD"},
      {"status", "--porcelain=v1", "-uall", "-z"},
      {"log", "-n", "120", "--pretty=format:%H%x1f%h%x1f%P%x1f%D%x1f%s%x1f%an%x1f%cr"}};
  report("git_overview", median_ms(runs, [&] { (void)git::overview(r); }), median_ms(runs, [&] { run_direct(r, overview_git); }));

  const std::vector<std::vector<std::string>> options_git = {
      {"rev-parse", "--is-inside-work-tree"}, {"rev-parse", "--abbrev-ref", "HEAD"},
      {"for-each-ref", "refs/remotes", "--format=%(refname)"},
      {"for-each-ref", "refs/heads", "--format=%(refname:short)\x1f%(worktreepath)"},
      {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}};
  report("git_branch_options", median_ms(runs, [&] { (void)git::branch_options(r); }),
         median_ms(runs, [&] { run_direct(r, options_git); }));

  // Visits the repository and then each worktree in turn, which makes 45 git processes in full
  // mode and 9 in short mode.
  auto map_direct = [&] {
    run_direct(r, {{"rev-parse", "--is-inside-work-tree"}, {"worktree", "list", "--porcelain", "-z"}});
    run_direct(r, {{"status", "--porcelain=v1", "-uall", "-z"}, {"rev-list", "--left-right", "--count", "@{u}...HEAD"}});
    for (int w = 0; w < size.worktrees; ++w) {
      run_direct((root / ("wt-" + std::to_string(w))).string(),
                 {{"status", "--porcelain=v1", "-uall", "-z"}, {"rev-list", "--left-right", "--count", "@{u}...HEAD"}});
    }
    run_direct(r, {{"for-each-ref", "refs/heads", "--format=%(refname:short)\x1f%(worktreepath)"}});
  };
  report("git_repo_map", median_ms(runs, [&] { (void)git::repo_map(r); }), median_ms(runs, map_direct));

  auto diff_direct = [&] {
    run_direct(r, {{"diff", "HEAD"}, {"ls-files", "-z", "--others", "--exclude-standard"}});
    // A scratch index outside the repository, removed before each round so that it starts empty.
    // Only the untracked files are entered in it, so the second diff shows them as new while the
    // real index stays untouched.
    fs::path index = root / "bench-index";
    fs::remove(index);
    std::string names;
    // The terminator is added as a char, because a "\0" string literal would append nothing.
    for (int i = 0; i < size.untracked; ++i) names += "new/untracked" + std::to_string(i / 50) + "/n" + std::to_string(i) + ".txt" + '\0';
    core::ChildOptions options;
    options.env = {{"GIT_INDEX_FILE", index.string()}, {"GIT_LITERAL_PATHSPECS", "1"}};
    options.stdin_text = names;
    (void)core::run_child({"git", "-C", r, "add", "--intent-to-add", "--pathspec-from-file=-", "--pathspec-file-nul"}, options);
    // The diff takes no input, but it keeps the environment and so reads the scratch index.
    options.stdin_text.reset();
    (void)core::run_child({"git", "-C", r, "diff"}, options);
  };
  report("git_working_diff", median_ms(runs, [&] { (void)git::working_diff(r); }), median_ms(runs, diff_direct));
  return 0;
}
