// A local GitHub on 127.0.0.1 for trials and tests: the REST paths the program reads and writes (user,
// pull requests with their reviews, check runs, files and diff, merge and update-branch, issue search,
// follows), the OAuth device flow with a page to enter the code, accounts by token, private repositories
// (404 to others), rate-limit headers, scripted faults and a request log. Each repository is a real bare
// repository served by `git http-backend` at <web>/owner/name.git, with refs/pull/N/head kept at each pull
// request's head; mergeability comes from `git merge-tree` (null just after a push), and merge and
// update-branch move real branches.
//
// A merge whose `sha` is no longer the head answers 409; check runs and reviews are paged as GitHub pages
// them. Check runs belong to a commit, or to a branch: those report on whatever commit is its head, as CI
// does on every push and branch update. Another process (a C++ test) scripts it through POST /_control {"call", "args"} (see `control`).
//
// Web base: the server's address; REST base: the address + "/api/". State lives in memory.
// Use: node server.mjs [--port N] [--root FOLDER] [--latency MS] [--seed]
// Prints one JSON line {"webBase", "apiBase", "token"} once listening. Or import { startFakeGitHub }.

import { execFile, execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

const kMaxDiffBytes = 3 << 20;

function git(dir, args, input) {
  return execFileSync("git", ["-C", dir, ...args], { input, encoding: "utf8", stdio: ["pipe", "pipe", "pipe"] }).trim();
}

function tryGit(dir, args) {
  try {
    return { ok: true, out: git(dir, args) };
  } catch (error) {
    return { ok: false, status: error.status, out: String(error.stdout ?? "").trim() };
  }
}

// GitHub's pagination: `per_page` (default 30, at most 100) and `page` from 1.
function pageOf(list, url) {
  const per = Math.min(100, Math.max(1, Number(url.searchParams.get("per_page") ?? 30) || 30));
  const page = Math.max(1, Number(url.searchParams.get("page") ?? 1) || 1);
  return list.slice((page - 1) * per, page * per);
}

const now = () => new Date().toISOString().replace(/\.\d+Z$/, "Z");

export class FakeGitHub {
  constructor({ root, webBase }) {
    this.root = root;
    this.webBase = webBase;
    this.accounts = new Map(); // token -> login
    this.users = new Map(); // login -> { followers: Set, following: Set }
    this.repos = new Map(); // "o/n" -> repo
    this.devices = new Map(); // device_code -> grant
    this.faults = [];
    this.log = [];
    this.rateRemaining = 5000;
    this.latencyMs = 0;
  }

  /** Test control from another process: POST /_control {"call", "args"} runs one of these methods. */
  control(call, args) {
    const allowed = {
      addAccount: (...a) => this.addAccount(...a), revoke: (...a) => this.revoke(...a),
      addRepo: (...a) => void this.addRepo(...a), commit: (...a) => this.commit(...a),
      openPull: (...a) => ({ ...this.openPull(...a), reviews: undefined }), setCheckRuns: (...a) => this.setCheckRuns(...a),
      setBranchCheckRuns: (...a) => this.setBranchCheckRuns(...a),
      addReview: (...a) => this.addReview(...a), closePull: (...a) => this.closePull(...a),
      branchSha: (...a) => this.branchSha(...a), addFault: (...a) => this.addFault(...a),
      setLatency: (ms) => void (this.latencyMs = Number(ms) || 0),
      log: () => this.log.filter((e) => e.path !== "/_control"), clearLog: () => void (this.log.length = 0),
    };
    if (!Object.hasOwn(allowed, call)) return { status: 404, body: { message: `no control call ${call}` } };
    return { status: 200, body: { result: allowed[call](...(args ?? [])) ?? null } };
  }

  addAccount(login, token = `gho_${randomBytes(12).toString("hex")}`) {
    this.accounts.set(token, login);
    if (!this.users.has(login)) this.users.set(login, { followers: new Set(), following: new Set() });
    return token;
  }

  revoke(token) {
    this.accounts.delete(token);
  }

  /** A bare repository with a first commit on `defaultBranch`; `collaborators` see a private one. */
  addRepo(fullName, { private: isPrivate = false, collaborators = [], defaultBranch = "main", files = { "README.md": "hello\n" } } = {}) {
    const bare = join(this.root, `${fullName}.git`);
    mkdirSync(bare, { recursive: true });
    git(bare, ["init", "-q", "--bare", "-b", defaultBranch]);
    git(bare, ["config", "http.receivepack", "true"]);
    const tree = this.#tree(bare, files);
    const commit = git(bare, ["-c", "user.name=Fake", "-c", "user.email=fake@example.invalid", "commit-tree", tree, "-m", "first"]);
    git(bare, ["update-ref", `refs/heads/${defaultBranch}`, commit]);
    const repo = { fullName, bare, private: isPrivate, collaborators: new Set(collaborators), pulls: new Map(), next: 1, checkRuns: new Map(), branchRuns: new Map() };
    this.repos.set(fullName, repo);
    return repo;
  }

  /** Commits `files` on top of `branch` (made from `from` when new) in the bare repository. */
  commit(fullName, branch, files, { from, message = "change" } = {}) {
    const repo = this.repos.get(fullName);
    const parent = tryGit(repo.bare, ["rev-parse", "--verify", "-q", `refs/heads/${branch}`]).ok
      ? git(repo.bare, ["rev-parse", `refs/heads/${branch}`])
      : git(repo.bare, ["rev-parse", `refs/heads/${from}`]);
    const index = join(this.root, `index-${randomBytes(4).toString("hex")}`);
    const env = { ...process.env, GIT_INDEX_FILE: index };
    execFileSync("git", ["-C", repo.bare, "read-tree", parent], { env });
    for (const [path, text] of Object.entries(files)) {
      const blob = git(repo.bare, ["hash-object", "-w", "--stdin"], text);
      execFileSync("git", ["-C", repo.bare, "update-index", "--add", "--cacheinfo", `100644,${blob},${path}`], { env });
    }
    const tree = execFileSync("git", ["-C", repo.bare, "write-tree"], { env, encoding: "utf8" }).trim();
    rmSync(index, { force: true });
    const commit = git(repo.bare, ["-c", "user.name=Fake", "-c", "user.email=fake@example.invalid", "commit-tree", tree, "-p", parent, "-m", message]);
    git(repo.bare, ["update-ref", `refs/heads/${branch}`, commit]);
    for (const pr of repo.pulls.values()) if (pr.head === branch) pr.pushedAt = Date.now();
    return commit;
  }

  openPull(fullName, { head, base = "main", title = `Pull ${head}`, author, body = null }) {
    const repo = this.repos.get(fullName);
    const number = repo.next++;
    const pr = { number, head, base, title, author, body, state: "open", merged: false, reviews: [], updatedAt: now(), pushedAt: Date.now() };
    repo.pulls.set(number, pr);
    this.#syncPull(repo, pr);
    return pr;
  }

  /** A review as `login` submitted it; `state` as GitHub writes it (APPROVED, CHANGES_REQUESTED, COMMENTED ...). */
  addReview(fullName, number, { login, state, body = "" }) {
    const pr = this.repos.get(fullName).pulls.get(number);
    const review = { id: pr.reviews.length + 1, user: { login }, state, body, submitted_at: now() };
    pr.reviews.push(review);
    return review;
  }

  closePull(fullName, number) {
    Object.assign(this.repos.get(fullName).pulls.get(number), { state: "closed", updatedAt: now() });
  }

  /** The SHA a branch points at, or "". */
  branchSha(fullName, branch) {
    return this.#sha(this.repos.get(fullName), branch);
  }

  setCheckRuns(fullName, sha, runs) {
    this.repos.get(fullName).checkRuns.set(sha, runs);
  }

  /** Runs reported for the head of `branch`, whatever commit it is, unless that commit has runs of its own. */
  setBranchCheckRuns(fullName, branch, runs) {
    this.repos.get(fullName).branchRuns.set(branch, runs);
  }

  #runsOf(repo, sha) {
    if (repo.checkRuns.has(sha)) return repo.checkRuns.get(sha);
    for (const [branch, runs] of repo.branchRuns) if (this.#sha(repo, branch) === sha) return runs;
    return [];
  }

  /** A scripted fault for requests whose path starts with `path`: { status, body, latencyMs, drop, redirect, times }. */
  addFault(fault) {
    this.faults.push({ times: Infinity, ...fault });
  }

  #tree(bare, files) {
    const index = join(this.root, `index-${randomBytes(4).toString("hex")}`);
    const env = { ...process.env, GIT_INDEX_FILE: index };
    for (const [path, text] of Object.entries(files)) {
      const blob = git(bare, ["hash-object", "-w", "--stdin"], text);
      execFileSync("git", ["-C", bare, "update-index", "--add", "--cacheinfo", `100644,${blob},${path}`], { env });
    }
    const tree = execFileSync("git", ["-C", bare, "write-tree"], { env, encoding: "utf8" }).trim();
    rmSync(index, { force: true });
    return tree;
  }

  #syncPull(repo, pr) {
    const head = tryGit(repo.bare, ["rev-parse", "--verify", "-q", `refs/heads/${pr.head}`]);
    if (head.ok) git(repo.bare, ["update-ref", `refs/pull/${pr.number}/head`, head.out]);
    return head.ok ? head.out : "";
  }

  #sha(repo, ref) {
    const found = tryGit(repo.bare, ["rev-parse", "--verify", "-q", `refs/heads/${ref}`]);
    return found.ok ? found.out : "";
  }

  #pullJson(repo, pr, full) {
    const headSha = this.#syncPull(repo, pr);
    const row = {
      number: pr.number, title: pr.title, user: { login: pr.author }, state: pr.state, body: pr.body, updated_at: pr.updatedAt,
      html_url: `${this.webBase}/${repo.fullName}/pull/${pr.number}`,
      head: { ref: pr.head, sha: headSha }, base: { ref: pr.base, sha: this.#sha(repo, pr.base) },
    };
    if (!full) return row;
    let mergeable = null;
    if (pr.state === "open" && Date.now() - pr.pushedAt > 200) {
      mergeable = tryGit(repo.bare, ["merge-tree", "--write-tree", `refs/heads/${pr.base}`, `refs/heads/${pr.head}`]).ok;
    }
    const stat = pr.merged ? "" : tryGit(repo.bare, ["diff", "--numstat", `refs/heads/${pr.base}...refs/heads/${pr.head}`]).out;
    let additions = 0;
    let deletions = 0;
    for (const line of stat.split("\n").filter(Boolean)) {
      const [a, d] = line.split("\t");
      additions += Number(a) || 0;
      deletions += Number(d) || 0;
    }
    // GitHub's mergeable_state: "unknown" while computing, "dirty" on conflicts, "behind" when the base
    // moved past the head's merge base, else "clean".
    let mergeableState = "unknown";
    if (mergeable === false) mergeableState = "dirty";
    else if (mergeable === true) {
      mergeableState = tryGit(repo.bare, ["merge-base", "--is-ancestor", `refs/heads/${pr.base}`, `refs/heads/${pr.head}`]).ok ? "clean" : "behind";
    }
    const commits = pr.merged ? 0 : Number(tryGit(repo.bare, ["rev-list", "--count", `refs/heads/${pr.base}..refs/heads/${pr.head}`]).out) || 0;
    return { ...row, merged: pr.merged, mergeable, mergeable_state: mergeableState, commits, additions, deletions };
  }

  /** Merges `from` into `into` in the object store and moves `into`; false on a conflict. */
  #mergeInto(repo, into, from, squash, message) {
    const merged = tryGit(repo.bare, ["merge-tree", "--write-tree", `refs/heads/${into}`, `refs/heads/${from}`]);
    if (!merged.ok) return false;
    const tree = merged.out.split("\n")[0];
    const parents = squash ? ["-p", `refs/heads/${into}`] : ["-p", `refs/heads/${into}`, "-p", `refs/heads/${from}`];
    const commit = git(repo.bare, ["-c", "user.name=Fake", "-c", "user.email=fake@example.invalid", "commit-tree", tree, ...parents, "-m", message]);
    git(repo.bare, ["update-ref", `refs/heads/${into}`, commit]);
    return true;
  }

  /** Answers one REST or device-flow request: { status, body (object or text), headers }. */
  handle(method, url, headers, body) {
    const path = url.pathname;
    if (path === "/login/device/code" && method === "POST") {
      const form = new URLSearchParams(body);
      const grant = {
        device: randomBytes(10).toString("hex"), user: `${randomBytes(2).toString("hex")}-${randomBytes(2).toString("hex")}`.toUpperCase(),
        clientId: form.get("client_id"), scope: form.get("scope"), approvedBy: null, denied: false, expires: Date.now() + 900_000,
      };
      this.devices.set(grant.device, grant);
      return { status: 200, body: { device_code: grant.device, user_code: grant.user, verification_uri: `${this.webBase}/login/device`, expires_in: 900, interval: 1 } };
    }
    if (path === "/login/oauth/access_token" && method === "POST") {
      const form = new URLSearchParams(body);
      const grant = this.devices.get(form.get("device_code") ?? "");
      if (!grant || grant.clientId !== form.get("client_id")) return { status: 200, body: { error: "incorrect_device_code", error_description: "The device_code provided is not valid." } };
      if (Date.now() > grant.expires) return { status: 200, body: { error: "expired_token", error_description: "The device code has expired." } };
      if (grant.denied) return { status: 200, body: { error: "access_denied", error_description: "The authorization request was denied." } };
      if (!grant.approvedBy) return { status: 200, body: { error: "authorization_pending", error_description: "The authorization request is still pending." } };
      this.devices.delete(grant.device);
      return { status: 200, body: { access_token: this.addAccount(grant.approvedBy), token_type: "bearer", scope: grant.scope } };
    }
    if (path === "/login/device") {
      if (method === "POST") {
        const form = new URLSearchParams(body);
        const code = (form.get("user_code") ?? "").trim().toUpperCase();
        const grant = [...this.devices.values()].find((g) => g.user === code);
        const login = form.get("login") || [...this.users.keys()][0];
        if (!grant || !login) return { status: 404, body: "<p>Unknown code.</p>", html: true };
        if (form.get("deny")) grant.denied = true;
        else grant.approvedBy = login;
        return { status: 200, body: `<p>Device connected as ${login}.</p>`, html: true };
      }
      return {
        status: 200, html: true,
        body: '<!doctype html><title>Device activation</title><form method="post"><label>Code <input name="user_code" id="user_code"></label>' +
          '<label>Account <input name="login" id="login"></label><button type="submit" id="continue">Continue</button></form>',
      };
    }
    if (path === "/_control" && method === "POST") {
      const request = JSON.parse(body || "{}");
      return this.control(request.call, request.args);
    }
    if (!path.startsWith("/api/")) return { status: 404, body: { message: "Not Found" } };

    const rest = path.slice(5);
    const auth = headers.authorization ?? "";
    // "Delete an app token": the OAuth application (basic auth by its client id) revokes a user's token.
    const app = /^applications\/([^/]+)\/token$/.exec(rest);
    if (method === "DELETE" && app) {
      const [client] = Buffer.from(auth.startsWith("Basic ") ? auth.slice(6) : "", "base64").toString("utf8").split(":");
      if (client !== decodeURIComponent(app[1])) return { status: 404, body: { message: "Not Found" } };
      let token = "";
      try {
        token = String(JSON.parse(body).access_token ?? "");
      } catch {}
      if (!this.accounts.has(token)) return { status: 404, body: { message: "Not Found" } };
      this.revoke(token);
      return { status: 204, body: "" };
    }
    const login = auth.startsWith("Bearer ") ? this.accounts.get(auth.slice(7)) : undefined;
    if (!login) return { status: 401, body: { message: "Bad credentials", documentation_url: "https://docs.github.com/rest" } };
    if (method === "GET" && rest === "user") return { status: 200, body: { login, avatar_url: `${this.webBase}/avatars/${login}` } };
    if (method === "GET" && (rest === "user/following" || rest === "user/followers")) {
      const people = [...this.users.get(login)[rest === "user/following" ? "following" : "followers"]].sort();
      const page = Number(url.searchParams.get("page") ?? 1);
      const per = Number(url.searchParams.get("per_page") ?? 30);
      return { status: 200, body: people.slice((page - 1) * per, page * per).map((l) => ({ login: l })) };
    }
    let m = rest.match(/^users\/([^/]+)$/);
    if (m && method === "GET") {
      return this.users.has(m[1]) ? { status: 200, body: { login: m[1], avatar_url: `${this.webBase}/avatars/${m[1]}` } } : { status: 404, body: { message: "Not Found" } };
    }
    if (method === "GET" && rest === "search/issues") {
      const items = [];
      for (const repo of this.repos.values()) {
        if (!this.#visible(repo, login)) continue;
        for (const pr of repo.pulls.values()) {
          if (pr.state === "open" && pr.author === login) {
            items.push({ number: pr.number, title: pr.title, user: { login }, state: "open", body: pr.body, updated_at: pr.updatedAt, repository_url: `${this.webBase}/api/repos/${repo.fullName}` });
          }
        }
      }
      return { status: 200, body: { total_count: items.length, items } };
    }
    m = rest.match(/^repos\/([^/]+\/[^/]+)\/(.*)$/);
    const repo = m && this.repos.get(m[1]);
    if (!repo || !this.#visible(repo, login)) return { status: 404, body: { message: "Not Found" } };
    const sub = m[2];
    if (method === "GET" && sub === "pulls") {
      const perPage = Number(url.searchParams.get("per_page") ?? 30);
      const head = url.searchParams.get("head");
      let open = [...repo.pulls.values()].filter((pr) => pr.state === "open");
      if (head) open = open.filter((pr) => `${repo.fullName.split("/")[0]}:${pr.head}` === head);
      open.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : b.number - a.number));
      return { status: 200, body: open.slice(0, perPage).map((pr) => this.#pullJson(repo, pr, false)) };
    }
    m = sub.match(/^commits\/([^/]*)\/check-runs$/);
    if (m && method === "GET") {
      if (!/^[0-9a-f]{40}$/.test(m[1])) return { status: 422, body: { message: "No commit found for SHA: " + m[1] } };
      const runs = this.#runsOf(repo, m[1]);
      return { status: 200, body: { total_count: runs.length, check_runs: pageOf(runs, url) } };
    }
    m = sub.match(/^pulls\/(\d+)(\/[a-z-]+)?$/);
    const pr = m && repo.pulls.get(Number(m[1]));
    if (!pr) return { status: 404, body: { message: "Not Found" } };
    const what = m[2] ?? "";
    if (what === "" && method === "GET") {
      if ((headers.accept ?? "").includes("diff")) {
        const diff = tryGit(repo.bare, ["diff", `refs/heads/${pr.base}...refs/pull/${pr.number}/head`]).out + "\n";
        if (diff.length > kMaxDiffBytes) return { status: 406, body: { message: "Sorry, the diff exceeded the maximum number of lines" } };
        return { status: 200, body: diff, text: true };
      }
      return { status: 200, body: this.#pullJson(repo, pr, true) };
    }
    if (what === "/files" && method === "GET") {
      const names = tryGit(repo.bare, ["diff", "--name-only", `refs/heads/${pr.base}...refs/pull/${pr.number}/head`]).out;
      return { status: 200, body: names.split("\n").filter(Boolean).map((filename) => ({ filename })) };
    }
    if (what === "/reviews" && method === "GET") return { status: 200, body: pageOf(pr.reviews, url) };
    if (what === "/reviews" && method === "POST") {
      const request = JSON.parse(body || "{}");
      const state = { APPROVE: "APPROVED", REQUEST_CHANGES: "CHANGES_REQUESTED", COMMENT: "COMMENTED" }[request.event];
      if (!state) return { status: 422, body: { message: "Unprocessable Entity" } };
      if (login === pr.author && state === "APPROVED") return { status: 422, body: { message: "Can not approve your own pull request" } };
      const review = { id: pr.reviews.length + 1, user: { login }, state, body: request.body ?? "", submitted_at: now() };
      pr.reviews.push(review);
      return { status: 200, body: review };
    }
    if (what === "/merge" && method === "PUT") {
      const request = JSON.parse(body || "{}");
      if (pr.state !== "open") return { status: 405, body: { message: "Pull Request is not mergeable" } };
      const headSha = this.#syncPull(repo, pr);
      if (request.sha !== undefined && request.sha !== headSha) {
        return { status: 409, body: { message: "Head branch was modified. Review and try the merge again." } };
      }
      if (!this.#mergeInto(repo, pr.base, pr.head, request.merge_method !== "merge", `Merge pull request #${pr.number}`)) {
        return { status: 405, body: { message: "Pull Request is not mergeable" } };
      }
      Object.assign(pr, { state: "closed", merged: true, updatedAt: now() });
      return { status: 200, body: { merged: true, message: "Pull Request successfully merged", sha: this.#sha(repo, pr.base) } };
    }
    if (what === "/update-branch" && method === "PUT") {
      if (!this.#mergeInto(repo, pr.head, pr.base, false, `Merge branch '${pr.base}' into ${pr.head}`)) {
        return { status: 422, body: { message: "merge conflict between base and head" } };
      }
      pr.pushedAt = Date.now();
      this.#syncPull(repo, pr);
      return { status: 202, body: { message: "Updating pull request branch.", url: `${this.webBase}/${repo.fullName}/pull/${pr.number}` } };
    }
    return { status: 404, body: { message: "Not Found" } };
  }

  #visible(repo, login) {
    return !repo.private || repo.fullName.split("/")[0] === login || repo.collaborators.has(login);
  }
}

// `git http-backend` for /owner/name.git/..., as CGI.
function serveGit(fake, req, res, url) {
  const env = {
    ...process.env, GIT_PROJECT_ROOT: fake.root, GIT_HTTP_EXPORT_ALL: "1", PATH_INFO: decodeURIComponent(url.pathname),
    QUERY_STRING: url.search.slice(1), REQUEST_METHOD: req.method, CONTENT_TYPE: req.headers["content-type"] ?? "",
    REMOTE_ADDR: "127.0.0.1", GIT_HTTP_MAX_REQUEST_BUFFER: "100M",
  };
  if (req.headers["content-encoding"]) env.HTTP_CONTENT_ENCODING = req.headers["content-encoding"];
  if (req.headers["git-protocol"]) env.GIT_PROTOCOL = req.headers["git-protocol"];
  const child = spawn("git", ["http-backend"], { env, stdio: ["pipe", "pipe", "ignore"] });
  req.pipe(child.stdin);
  let head = Buffer.alloc(0);
  let started = false;
  child.stdout.on("data", (chunk) => {
    if (started) return void res.write(chunk);
    head = Buffer.concat([head, chunk]);
    const end = head.indexOf("\r\n\r\n");
    if (end < 0) return;
    started = true;
    let status = 200;
    const headers = {};
    for (const line of head.subarray(0, end).toString("latin1").split("\r\n")) {
      const colon = line.indexOf(":");
      const name = line.slice(0, colon).trim();
      const value = line.slice(colon + 1).trim();
      if (name.toLowerCase() === "status") status = Number(value.split(" ")[0]);
      else headers[name] = value;
    }
    res.writeHead(status, headers);
    res.write(head.subarray(end + 4));
  });
  child.on("close", () => {
    if (!started) res.writeHead(500);
    res.end();
  });
}

export function startFakeGitHub(options = {}) {
  const root = options.root ?? mkdtempSync(join(tmpdir(), "fake-github-"));
  const server = createServer();

  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, "127.0.0.1", () => {
      const webBase = `http://127.0.0.1:${server.address().port}`;
      const fake = new FakeGitHub({ root, webBase });
      fake.latencyMs = options.latencyMs ?? 0;
      server.on("request", (req, res) => {
        const url = new URL(req.url, webBase);
        if (/^\/[^/]+\/[^/]+\.git\//.test(url.pathname)) return serveGit(fake, req, res, url);
        const chunks = [];
        req.on("data", (c) => chunks.push(c));
        req.on("end", () => {
          const body = Buffer.concat(chunks).toString("utf8");
          const auth = req.headers.authorization ?? "";
          const entry = { method: req.method, path: url.pathname + url.search, token: auth.startsWith("Bearer ") ? auth.slice(7) : "", body, at: Date.now(), status: 0 };
          fake.log.push(entry);
          const fault = fake.faults.find((f) => f.times > 0 && url.pathname.startsWith(f.path) && (!f.method || f.method === req.method));
          if (fault) fault.times -= 1;
          if (fault?.drop) return void req.socket.destroy();
          const answer = fault?.status
            ? { status: fault.status, body: fault.body ?? { message: "scripted fault" }, headers: fault.headers }
            : fault?.redirect
              ? { status: 302, body: "", headers: { Location: fault.redirect } }
              : (() => {
                  try {
                    return fake.handle(req.method, url, req.headers, body);
                  } catch (error) {
                    return { status: 500, body: { message: String(error?.message ?? error) } };
                  }
                })();
          entry.status = answer.status;
          const text = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
          const type = answer.html ? "text/html; charset=utf-8" : answer.text ? "text/plain; charset=utf-8" : "application/json; charset=utf-8";
          const reset = Math.floor(Date.now() / 1000) + 3600;
          setTimeout(() => {
            res.writeHead(answer.status, {
              "Content-Type": type, "x-ratelimit-limit": "5000", "x-ratelimit-remaining": String(fake.rateRemaining),
              "x-ratelimit-reset": String(reset), "x-github-media-type": "github.v3", ...(answer.headers ?? {}),
            });
            res.end(text);
          }, (url.pathname === "/_control" ? 0 : fake.latencyMs) + (fault?.latencyMs ?? 0));
        });
      });
      resolve({
        webBase, apiBase: `${webBase}/api/`, fake,
        close: () => new Promise((done) => {
          server.closeAllConnections?.();
          server.close(() => {
            if (!options.root) rmSync(root, { recursive: true, force: true });
            done();
          });
        }),
      });
    });
  });
}

/** For tests of code that talks to this server from the same process: git run without blocking it, and a scratch folder. */
export const tools = {
  git: (dir, ...args) => git(dir, args),
  remoteGit: (dir, ...args) =>
    new Promise((resolve, reject) =>
      execFile("git", ["-C", dir, ...args], { encoding: "utf8", env: { ...process.env, GIT_TERMINAL_PROMPT: "0" } }, (error, out) =>
        error ? reject(error) : resolve(out.trim()))),
  scratch: () => mkdtempSync(join(tmpdir(), "fake-github-scratch-")),
  remove: (dir) => rmSync(dir, { recursive: true, force: true }),
};

/** One account "octo" (its token printed), repository octo/rocket with three open pull requests. */
export function seed(fake) {
  const token = fake.addAccount("octo");
  fake.addAccount("hubot");
  fake.addRepo("octo/rocket", { files: { "README.md": "rocket\n", "src/main.c": "int main(void) { return 0; }\n" } });
  for (const [i, name] of ["fuel", "fins", "stage"].entries()) {
    const sha = fake.commit("octo/rocket", name, { [`src/${name}.c`]: `/* ${name} */\n` }, { from: "main", message: `Add ${name}` });
    fake.openPull("octo/rocket", { head: name, title: `Add ${name}`, author: "hubot" });
    fake.setCheckRuns("octo/rocket", sha, [
      { name: "build", status: "completed", conclusion: i === 1 ? "failure" : "success", html_url: `${fake.webBase}/octo/rocket/runs/${i}` },
      { name: "lint", status: i === 2 ? "in_progress" : "completed", conclusion: i === 2 ? null : "success", html_url: null },
    ]);
  }
  return token;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const value = (flag) => (args.includes(flag) ? args[args.indexOf(flag) + 1] : undefined);
  const running = await startFakeGitHub({ port: Number(value("--port") ?? 0), root: value("--root"), latencyMs: Number(value("--latency") ?? 0) });
  const token = args.includes("--seed") ? seed(running.fake) : null;
  process.stdout.write(`${JSON.stringify({ webBase: running.webBase, apiBase: running.apiBase, token })}\n`);
  const stop = () => running.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
