/*
 * Reads and changes pull requests through GitHub's REST API, and asks git which repository and
 * branch a folder stands for. Answers are read with lenient helpers that turn a missing or
 * mistyped field into a default, then become structs, and to_json turns those into JSON for the
 * caller. A repository name given by a caller is checked before it becomes part of a request path.
 * workspace_checks also remembers each folder's open pull request, and once that is merged a
 * detached thread reports it to the recorder. Two mutexes guard the remembered entries and the
 * recorder, and neither is held during a request.
 */
#include "desktop/github/github_prs.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/child_process.h"
#include "core/utf8_lossy.h"
#include "desktop/github/github_text.h"
#include "desktop/graph/graph_clients.h"

namespace github {
namespace {

constexpr auto kGitQueryLimit = std::chrono::seconds(10);

// Gives the fallback for a non-object, a missing key, null or a value of another type, so no
// caller has to check first. contains must run before the lookup, because looking up a missing key
// in a const object is not allowed.
std::string text_of(const Json& object, const char* name, std::string fallback = "") {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return fallback;
  return object[name].get<std::string>();
}

// Keeps "no text" apart from "empty text": null becomes nullopt and later JSON null again, while
// "" stays "".
std::optional<std::string> optional_text_of(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return std::nullopt;
  return object[name].get<std::string>();
}

// A null outer value, such as "user": null, passes the first test and then gives "" because
// text_of refuses anything but an object.
std::string inner_text(const Json& object, const char* outer, const char* name) {
  if (!object.is_object() || !object.contains(outer)) return "";
  return text_of(object[outer], name);
}

// Negative numbers, fractions and text count as 0: 12 gives 12, -3 gives 0. The signed branch is
// needed because a non-negative number can also be stored as a signed one, and the sign is checked
// before the cast so that it cannot wrap.
std::uint64_t count_of(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return 0;
  const Json& value = object[name];
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return 0;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Runs git in the folder without a shell, so {"remote", "get-url", "origin"} becomes git -C
// <folder> remote get-url origin. A failed run, a failing exit and output that is not UTF-8 all
// give nullopt, so callers cannot tell them apart. The output keeps its final newline; callers
// trim it.
std::optional<std::string> git_query(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", folder});
  core::ChildOptions options;
  options.deadline = kGitQueryLimit;
  auto outcome = core::run_child(args, options);
  if (!outcome || !outcome->succeeded() || !core::is_utf8(outcome->out)) return std::nullopt;
  return outcome->out;
}

// The name is pasted into request paths unencoded, so this has to run before pr_path or any other
// path is built from it.
core::Result<void> check_repo(const std::string& repo) {
  if (!valid_owner_repo(repo)) return core::fail("invalid GitHub repository name: '" + repo + "'", core::ErrorKind::invalid);
  return {};
}

std::string pr_path(const std::string& repo, std::uint64_t number) {
  return "repos/" + repo + "/pulls/" + std::to_string(number);
}

// Serves both the pull list and the search results. The repository is passed in because the two
// callers learn it in different ways, and absent fields become "" or 0 instead of failing the row.
PullRequest pull_request_from(const Json& row, std::string repo) {
  PullRequest pr;
  pr.number = count_of(row, "number");
  pr.title = text_of(row, "title");
  pr.author = inner_text(row, "user", "login");
  pr.repo = std::move(repo);
  pr.state = text_of(row, "state");
  pr.body = optional_text_of(row, "body");
  pr.updated_at = text_of(row, "updated_at");
  pr.head_ref = inner_text(row, "head", "ref");
  return pr;
}

// The values are given by position, so their order must match the fields of Review.
Review review_from(const Json& row) {
  return Review{inner_text(row, "user", "login"), text_of(row, "state"), text_of(row, "body"), text_of(row, "submitted_at")};
}

// A failed or malformed answer gives an empty list, so workspace_checks can still answer when only
// the check request fails.
std::vector<CheckRun> check_runs_of(const core::Result<Json>& answer) {
  std::vector<CheckRun> runs;
  if (!answer || !answer->is_object() || !answer->contains("check_runs") || !(*answer)["check_runs"].is_array()) return runs;
  for (const Json& row : (*answer)["check_runs"]) runs.push_back(check_run_from(row));
  return runs;
}

// Pages read at most: beyond this a server is answering nonsense, and a partial list would judge wrongly.
constexpr int kMaxPages = 100;
// GitHub grants at most 100 rows a page. The loops below take a page shorter than this as the last
// one, so asking for more than the server grants would end them after the first page.
constexpr std::size_t kPerPage = 100;

// Adds its own "?", so the path passed in must not have a query yet.
std::string page_path(const std::string& path, int page) {
  return path + "?per_page=" + std::to_string(kPerPage) + "&page=" + std::to_string(page);
}

// Collects the runs page by page, and one failed request fails the whole read rather than passing
// a shortened list as complete. The hash is checked first because it goes into the path.
core::Result<std::vector<CheckRun>> all_check_runs(const std::string& repo, const std::string& sha) {
  if (!hex_sha(sha)) return core::fail("no head commit");
  std::vector<CheckRun> runs;
  for (int page = 1; page <= kMaxPages; ++page) {
    QV_TRY(Json answer, api_get(page_path("repos/" + repo + "/commits/" + sha + "/check-runs", page)));
    if (!answer.is_object() || !answer.contains("check_runs") || !answer["check_runs"].is_array()) return runs;
    for (const Json& row : answer["check_runs"]) runs.push_back(check_run_from(row));
    std::uint64_t total = count_of(answer, "total_count");
    // A short page is the last one, and the total saves a request when the count is a multiple of
    // 100: with 200 runs the second page is full, but 200 >= 200 ends the loop without asking for
    // page 3.
    if (answer["check_runs"].size() < kPerPage || runs.size() >= total) return runs;
  }
  // Reached only after 100 full pages, that is 10,000 runs.
  return core::fail("too many check runs to read");
}

// Reviews come without a total, so only a short page ends the walk: 200 reviews take three
// requests, the last answered with an empty page. Rows are moved out of the answer, which leaves
// its size intact for that test.
core::Result<std::vector<Json>> all_reviews(const std::string& repo, std::uint64_t number) {
  std::vector<Json> reviews;
  for (int page = 1; page <= kMaxPages; ++page) {
    QV_TRY(Json answer, api_get(page_path(pr_path(repo, number) + "/reviews", page)));
    if (!answer.is_array()) return reviews;
    for (Json& row : answer) reviews.push_back(std::move(row));
    if (answer.size() < kPerPage) return reviews;
  }
  return core::fail("too many reviews to read");
}

// Asks for a single page of at most 30 runs, unlike all_check_runs, which follows the pages to the
// end.
core::Result<Json> check_runs_request(const std::string& repo, const std::string& sha) {
  if (!hex_sha(sha)) return core::fail("no head commit");
  return api_get("repos/" + repo + "/commits/" + sha + "/check-runs?per_page=30");
}

// Guards recorder, which can be replaced while outcome tasks are being started.
std::mutex recorder_lock;
OutcomeRecorder recorder = [](const kg::OutcomeReq& request) { desktop::graph::record_outcome(request); };

// Each folder's last open pull request, read once more when it leaves the open list.
struct Remembered {
  std::string repo;
  std::uint64_t number = 0;
};
std::mutex remembered_lock;
std::map<std::string, Remembered> remembered;  // by folder; guarded by remembered_lock

// Reports a merged pull request without making the caller wait. The recorder is copied under its
// lock and called outside it, so a slow one does not block set_outcome_recorder. The thread is
// detached and outlives this call, so it owns everything it uses by value.
void start_outcome_task(std::string repo, std::string url, std::string title, std::uint64_t number) {
  OutcomeRecorder record;
  {
    std::lock_guard lock(recorder_lock);
    record = recorder;
  }
  std::thread([record = std::move(record), repo = std::move(repo), url = std::move(url), title = std::move(title), number] {
    // An exception leaving a thread's function would end the whole process, so it has to be caught
    // here.
    try {
      kg::OutcomeReq request;
      request.kind = "merged_pr";
      request.ref_id = url;
      request.title = title;
      // The file names are an extra: if this request fails, the outcome is still recorded with an
      // empty list. One page is read, so at most 100 names are passed on.
      auto files = api_get(pr_path(repo, number) + "/files?per_page=100");
      if (files && files->is_array()) {
        for (const Json& file : *files) {
          if (file.is_object() && file.contains("filename") && file["filename"].is_string()) {
            request.changed_files.push_back(file["filename"].get<std::string>());
          }
        }
      }
      if (record) record(request);
    } catch (const std::exception&) {
      // No failure of this road reaches anyone.
    }
  }).detach();
}

// Reads at most three pages of 100, so no more than 300 logins, and stops early at an empty or
// short page. "user/following" becomes "user/following?page=1&per_page=100"; a base that already
// has a query is continued with "&".
core::Result<std::vector<std::string>> fetch_logins(const std::string& base) {
  std::vector<std::string> logins;
  for (int page = 1; page <= 3; ++page) {
    std::string path = base + (base.find('?') != std::string::npos ? "&" : "?") + "page=" + std::to_string(page) + "&per_page=100";
    QV_TRY(Json answer, api_get(path));
    if (!answer.is_array() || answer.empty()) break;
    for (const Json& row : answer) {
      if (row.is_object() && row.contains("login") && row["login"].is_string()) logins.push_back(row["login"].get<std::string>());
    }
    if (answer.size() < 100) break;
  }
  return logins;
}

}  // namespace

Json to_json(const PullRequest& pr) {
  Json answer = Json::object();
  answer["number"] = pr.number;
  answer["title"] = pr.title;
  answer["author"] = pr.author;
  answer["repo"] = pr.repo;
  answer["state"] = pr.state;
  answer["body"] = optional_json(pr.body);
  answer["updated_at"] = pr.updated_at;
  answer["head_ref"] = pr.head_ref;
  return answer;
}

Json to_json(const CheckRun& run) {
  Json answer = Json::object();
  answer["name"] = run.name;
  answer["status"] = run.status;
  answer["conclusion"] = optional_json(run.conclusion);
  answer["html_url"] = optional_json(run.html_url);
  return answer;
}

// head_sha and checks_error are not written out; they are for code that holds the struct itself.
Json to_json(const PrDetails& details) {
  Json answer = Json::object();
  answer["checks"] = Json::array();
  for (const auto& run : details.checks) answer["checks"].push_back(to_json(run));
  answer["reviews"] = Json::array();
  for (const auto& review : details.reviews) {
    Json row = Json::object();
    row["author"] = review.author;
    row["state"] = review.state;
    row["body"] = review.body;
    row["submitted_at"] = review.submitted_at;
    answer["reviews"].push_back(std::move(row));
  }
  answer["head_ref"] = details.head_ref;
  answer["base_ref"] = details.base_ref;
  answer["state"] = details.state;
  answer["merged"] = details.merged;
  answer["approved"] = details.approved;
  answer["approved_by"] = details.approved_by;
  return answer;
}

Json to_json(const GhFriend& user) {
  Json answer = Json::object();
  answer["login"] = user.login;
  answer["avatar_url"] = user.avatar_url;
  return answer;
}

Json to_json(const PrApproval& approval) {
  Json answer = Json::object();
  answer["author"] = approval.author;
  answer["state"] = approval.state;
  answer["submitted_at"] = approval.submitted_at;
  return answer;
}

// The conclusion is null until a run has completed, so it stays optional instead of becoming an
// empty text. The values are positional and follow the field order of CheckRun.
CheckRun check_run_from(const Json& row) {
  return CheckRun{text_of(row, "name"), text_of(row, "status"), optional_text_of(row, "conclusion"),
                  optional_text_of(row, "html_url")};
}

std::optional<std::string> owner_repo_from_remote(const std::string& remote) {
  std::string text = trim_blank(remote);
  // Credentials in an https address (user:token@) are dropped before anything else looks at it.
  for (std::string_view scheme : {"https://", "http://"}) {
    if (!text.starts_with(scheme)) continue;
    std::size_t authority_end = text.find('/', scheme.size());
    std::size_t at = text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end);
    if (at != std::string::npos && at >= scheme.size()) text.erase(scheme.size(), at + 1 - scheme.size());
  }
  if (text.ends_with(".git")) text.resize(text.size() - 4);
  const std::string host = web_host();
  std::optional<std::string> rest;
  for (const std::string& prefix : {"git@" + host + ":", settings().web_base + "/", "ssh://git@" + host + "/"}) {
    if (text.starts_with(prefix)) {
      rest = text.substr(prefix.size());
      break;
    }
  }
  if (!rest) return std::nullopt;
  std::size_t slash = rest->find('/');
  // Both sides of the first slash must hold something: "o", "/r" and "o/" are refused.
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest->size()) return std::nullopt;
  return rest;
}

// nullopt means either that git gave no origin or that the origin lies on another host.
std::optional<std::string> owner_repo_from_git(const std::string& folder) {
  auto remote = git_query(folder, {"remote", "get-url", "origin"});
  if (!remote) return std::nullopt;
  return owner_repo_from_remote(*remote);
}

std::optional<std::string> repo_web_url(const std::string& folder) {
  auto repo = owner_repo_from_git(folder);
  if (!repo) return std::nullopt;
  return settings().web_base + "/" + *repo;
}

// On a detached HEAD git prints the word "HEAD" instead of a branch, which is treated as having no
// branch.
std::optional<std::string> current_git_branch(const std::string& folder) {
  auto out = git_query(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out) return std::nullopt;
  std::string branch = trim_blank(*out);
  if (branch.empty() || branch == "HEAD") return std::nullopt;
  return branch;
}

core::Result<std::vector<PullRequest>> repo_prs(const std::string& repo) {
  QV_TRY_VOID(check_repo(repo));
  QV_TRY(Json answer, api_get("repos/" + repo + "/pulls?state=open&sort=updated&direction=desc&per_page=50"));
  if (!answer.is_array()) return core::fail("Unexpected API response");
  std::vector<PullRequest> prs;
  for (const Json& row : answer) {
    // Keeps the limit even if the server sends more rows than were asked for.
    if (prs.size() == 50) break;
    prs.push_back(pull_request_from(row, repo));
  }
  return prs;
}

core::Result<std::vector<PullRequest>> workspace_prs(const std::string& folder) {
  auto repo = owner_repo_from_git(folder);
  if (!repo) return core::fail("Could not resolve GitHub repo from git remote");
  return repo_prs(*repo);
}

// The pull request is read first because the check runs need its head hash; checks and reviews are
// then read at the same time. Only a failure of the first read fails the call. A failed check read
// is reported in checks_error, and a failed review read leaves the reviews empty and approved
// false.
core::Result<PrDetails> pr_details(const std::string& repo, std::uint64_t number) {
  QV_TRY_VOID(check_repo(repo));
  QV_TRY(Json pr, api_get(pr_path(repo, number)));
  PrDetails details;
  std::string sha = inner_text(pr, "head", "sha");
  details.head_sha = sha;
  details.head_ref = inner_text(pr, "head", "ref");
  details.base_ref = inner_text(pr, "base", "ref");
  details.state = text_of(pr, "state", "open");
  details.merged = pr.is_object() && pr.contains("merged") && pr["merged"].is_boolean() && pr["merged"].get<bool>();
  // Both tasks refer to locals of this function. That holds because each future is waited for
  // before the function returns.
  auto checks = std::async(std::launch::async, [&] { return all_check_runs(repo, sha); });
  auto reviews = std::async(std::launch::async, [&] { return all_reviews(repo, number); });
  auto check_list = checks.get();
  if (check_list) details.checks = std::move(*check_list);
  else details.checks_error = check_list.error().message;
  auto review_list = reviews.get();
  if (review_list) {
    // Each reviewer's latest deciding review counts; a later comment leaves an approval standing.
    std::map<std::string, std::string> latest;
    // The map sorts by login, so this list keeps the order in which reviewers first decided, and
    // approved_by follows it.
    std::vector<std::string> order;
    for (const Json& row : *review_list) {
      Review review = review_from(row);
      if (review.state == "APPROVED" || review.state == "CHANGES_REQUESTED" || review.state == "DISMISSED") {
        if (!latest.contains(review.author)) order.push_back(review.author);
        // Overwriting relies on GitHub listing reviews oldest first. APPROVED then COMMENTED
        // leaves the approval in place, while APPROVED then DISMISSED takes the reviewer out of
        // approved_by.
        latest[review.author] = review.state;
      }
      // Must stay last in the loop, since it moves the review away. A review without text still
      // counts as a decision above but is not listed.
      if (!review.body.empty()) details.reviews.push_back(std::move(review));
    }
    for (const std::string& author : order) {
      if (latest[author] == "APPROVED") details.approved_by.push_back(author);
    }
    details.approved = !details.approved_by.empty();
  }
  return details;
}

// GitHub answers null for mergeable while it is still working it out. The field then keeps its
// initial value, so "not known yet" is not mistaken for "cannot be merged".
core::Result<PrMeta> pr_meta(const std::string& repo, std::uint64_t number) {
  QV_TRY_VOID(check_repo(repo));
  QV_TRY(Json pr, api_get(pr_path(repo, number)));
  PrMeta meta;
  if (pr.is_object() && pr.contains("mergeable") && pr["mergeable"].is_boolean()) meta.mergeable = pr["mergeable"].get<bool>();
  meta.mergeable_state = text_of(pr, "mergeable_state", "unknown");
  meta.base_ref = inner_text(pr, "base", "ref");
  meta.head_ref = inner_text(pr, "head", "ref");
  return meta;
}

// Gives at most one entry per reviewer, oldest first. Unlike pr_details, it goes by timestamps
// rather than arrival order and also reports change requests and plain comments.
core::Result<std::vector<PrApproval>> pr_approvals(const std::string& repo, std::uint64_t number) {
  QV_TRY_VOID(check_repo(repo));
  QV_TRY(auto reviews, all_reviews(repo, number));
  // Per reviewer: the latest decision (a dismissal takes it back) and the latest comment, by timestamp
  // with the later answer winning a tie; GitHub's fixed-width UTC times order as text.
  struct Standing {
    std::optional<PrApproval> decision;
    std::optional<PrApproval> comment;
  };
  std::map<std::string, Standing> standing;
  for (const Json& row : reviews) {
    Review review = review_from(row);
    // Reviews without a login would otherwise share the entry "" and replace one another as if one
    // person had written them.
    if (review.author.empty()) continue;
    PrApproval entry{review.author, review.state, review.submitted_at};
    Standing& reviewer = standing[review.author];
    auto newer = [&](const std::optional<PrApproval>& held) { return !held || entry.submitted_at >= held->submitted_at; };
    if (review.state == "APPROVED" || review.state == "CHANGES_REQUESTED" || review.state == "DISMISSED") {
      if (newer(reviewer.decision)) reviewer.decision = entry;
    } else if (review.state == "COMMENTED") {
      if (newer(reviewer.comment)) reviewer.comment = entry;
    }
  }
  std::vector<PrApproval> approvals;
  for (auto& [login, reviewer] : standing) {
    // A standing decision hides the reviewer's comments, even later ones. A dismissed one counts
    // as none, so the latest comment takes its place, and without a comment the reviewer is left
    // out.
    if (reviewer.decision && reviewer.decision->state != "DISMISSED") approvals.push_back(*reviewer.decision);
    else if (reviewer.comment) approvals.push_back(*reviewer.comment);
  }
  // Equal timestamps keep the login order of the map, so the result does not change between calls.
  std::stable_sort(approvals.begin(), approvals.end(),
                   [](const PrApproval& a, const PrApproval& b) { return a.submitted_at < b.submitted_at; });
  return approvals;
}

// The address is the same as for the JSON record; the requested media type makes GitHub answer
// with the diff as text.
core::Result<std::string> pr_diff(const std::string& repo, std::uint64_t number) {
  QV_TRY_VOID(check_repo(repo));
  return api_get_text(pr_path(repo, number), "application/vnd.github.v3.diff");
}

core::Result<void> approve_pr(const std::string& repo, std::uint64_t number, const std::optional<std::string>& body) {
  QV_TRY_VOID(check_repo(repo));
  Json request = Json::object();
  request["body"] = body.value_or("");
  request["event"] = "APPROVE";
  QV_TRY_VOID(api_send("POST", pr_path(repo, number) + "/reviews", request));
  return {};
}

core::Result<void> merge_pr(const std::string& repo, std::uint64_t number, const std::string& method,
                            const std::optional<std::string>& sha) {
  QV_TRY_VOID(check_repo(repo));
  Json request = Json::object();
  request["merge_method"] = method;
  // With a hash GitHub merges only if the head is still that commit, so commits pushed since the
  // caller looked are not merged unseen. Without one it merges the current head.
  if (sha) request["sha"] = *sha;
  QV_TRY_VOID(api_send("PUT", pr_path(repo, number) + "/merge", request));
  return {};
}

core::Result<void> update_pr_branch(const std::string& repo, std::uint64_t number) {
  QV_TRY_VOID(check_repo(repo));
  QV_TRY_VOID(api_send("PUT", pr_path(repo, number) + "/update-branch", Json::object()));
  return {};
}

// Uses the issue search, whose rows name their repository only by an API address, so owner and
// name are cut from its end.
core::Result<std::vector<PullRequest>> my_open_prs() {
  QV_TRY(Json answer, api_get("search/issues?q=is:pr+is:open+author:@me&sort=updated&per_page=20"));
  if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array()) return core::fail("Unexpected API response");
  std::vector<PullRequest> prs;
  for (const Json& row : answer["items"]) {
    if (prs.size() == 20) break;
    std::string repo = "unknown/unknown";
    std::string url = text_of(row, "repository_url");
    std::size_t last = url.rfind('/');
    if (last != std::string::npos) {
      // The test for 0 comes first because last - 1 would wrap around there. For an address ending
      // in "/repos/o/r", last is the slash before r and second the one before o, which gives
      // "o/r". Without a second slash the owner starts at 0.
      std::size_t second = last == 0 ? std::string::npos : url.rfind('/', last - 1);
      std::size_t start = second == std::string::npos ? 0 : second + 1;
      repo = url.substr(start, last - start) + "/" + url.substr(last + 1);
    }
    PullRequest pr = pull_request_from(row, repo);
    // Search rows describe issues and carry no head branch, so the field is left empty on purpose.
    pr.head_ref.clear();
    prs.push_back(std::move(pr));
  }
  return prs;
}

// Intersects the two login lists, then asks for each shared login's avatar. Both lists must
// arrive, since half of them would give a wrong answer, but a user whose own request fails is
// merely left out.
core::Result<std::vector<GhFriend>> list_mutual_follows() {
  auto following = std::async(std::launch::async, [] { return fetch_logins("user/following"); });
  auto followers = std::async(std::launch::async, [] { return fetch_logins("user/followers"); });
  auto following_list = following.get();
  auto followers_list = followers.get();
  if (!following_list) return std::unexpected(following_list.error());
  if (!followers_list) return std::unexpected(followers_list.error());
  std::set<std::string> a(following_list->begin(), following_list->end());
  std::set<std::string> b(followers_list->begin(), followers_list->end());
  // Both choices use the same comparison, so with equal sizes they still pick two different sets.
  // The intersection is the same either way.
  const auto& smaller = a.size() <= b.size() ? a : b;
  const auto& larger = a.size() <= b.size() ? b : a;
  std::vector<GhFriend> friends;
  for (const std::string& login : smaller) {
    if (!larger.contains(login)) continue;
    auto user = api_get("users/" + percent_encode(login));
    if (!user) continue;
    friends.push_back(GhFriend{login, text_of(*user, "avatar_url")});
  }
  std::sort(friends.begin(), friends.end(), [](const GhFriend& x, const GhFriend& y) { return x.login < y.login; });
  return friends;
}

// Answers with the open pull request of the folder's current branch, or with JSON null when there
// is none. Each call also updates the remembered entry, so a merge is noticed by the first call
// after the pull request has left the open list.
core::Result<Json> workspace_checks(const std::string& folder) {
  // Both folder queries at once; the origin's answer is judged first.
  auto branch_query = std::async(std::launch::async, [&] { return current_git_branch(folder); });
  auto owner_repo = owner_repo_from_git(folder);
  auto branch = branch_query.get();
  if (!owner_repo) return core::fail("Could not resolve GitHub repo from git remote");
  if (!valid_owner_repo(*owner_repo)) return core::fail("Malformed owner/repo");
  std::string owner = owner_repo->substr(0, owner_repo->find('/'));
  if (!branch) return core::fail("Could not resolve current git branch");
  // GitHub's head filter wants "owner:branch", with the colon left as it is. Both parts are
  // encoded because a branch name may hold characters such as "&" or "#" that would end the
  // parameter.
  QV_TRY(Json list, api_get("repos/" + *owner_repo + "/pulls?head=" + percent_encode(owner) + ":" + percent_encode(*branch) +
                            "&state=open"));
  if (!list.is_array() || list.empty()) {
    // The folder's last pull request left the open list: read it once to learn whether it was merged.
    std::optional<Remembered> gone;
    {
      std::lock_guard lock(remembered_lock);
      if (auto found = remembered.find(folder); found != remembered.end()) {
        gone = found->second;
        // Erasing under the same lock as the lookup hands the entry to one caller only, so two
        // calls at once do not both record the merge. It also means that the read below is tried
        // once, whether or not it succeeds.
        remembered.erase(found);
      }
    }
    if (gone) {
      auto pr = api_get(pr_path(gone->repo, gone->number));
      // Comparing with a JSON true accepts nothing but the boolean; a text or a number does not
      // match.
      if (pr && pr->is_object() && pr->contains("merged") && (*pr)["merged"] == Json(true)) {
        start_outcome_task(gone->repo, text_of(*pr, "html_url"), text_of(*pr, "title"), gone->number);
      }
    }
    return Json(nullptr);
  }
  const Json& entry = list.front();
  std::uint64_t number = count_of(entry, "number");
  std::string sha = inner_text(entry, "head", "sha");
  auto details = std::async(std::launch::async, [&] { return api_get(pr_path(*owner_repo, number)); });
  auto checks = std::async(std::launch::async, [&] { return check_runs_request(*owner_repo, sha); });
  core::Result<Json> detail_answer = details.get();
  std::vector<CheckRun> runs = check_runs_of(checks.get());
  // When the detail request fails, the list row stands in. It has the title, address and branches
  // but lacks the line and commit counts, which then read as 0. This is a reference, so list and
  // detail_answer must live until the answer is built.
  const Json& record = detail_answer ? *detail_answer : entry;

  Json answer = Json::object();
  answer["pr_number"] = number;
  answer["pr_title"] = text_of(record, "title");
  answer["pr_url"] = text_of(record, "html_url");
  answer["pr_state"] = text_of(record, "state", "open");
  answer["pr_author"] = inner_text(record, "user", "login");
  answer["base_ref"] = inner_text(record, "base", "ref");
  answer["head_ref"] = inner_text(record, "head", "ref");
  answer["commits"] = count_of(record, "commits");
  answer["additions"] = count_of(record, "additions");
  answer["deletions"] = count_of(record, "deletions");
  answer["checks"] = Json::array();
  for (const auto& run : runs) answer["checks"].push_back(to_json(run));
  answer["owner_repo"] = *owner_repo;

  // The merge can happen between the list request and the detail request. The outcome is then
  // recorded right here and the entry dropped, so the next call, finding no open pull request,
  // does not record it a second time.
  bool merged = record.is_object() && record.contains("merged") && record["merged"] == Json(true);
  {
    std::lock_guard lock(remembered_lock);
    if (merged) remembered.erase(folder);
    else remembered[folder] = Remembered{*owner_repo, number};
  }
  if (merged) start_outcome_task(*owner_repo, answer["pr_url"], answer["pr_title"], number);
  return answer;
}

// Affects only outcome tasks started afterwards; one already running keeps the copy it took.
void set_outcome_recorder(OutcomeRecorder replacement) {
  std::lock_guard lock(recorder_lock);
  recorder = std::move(replacement);
}

}  // namespace github
