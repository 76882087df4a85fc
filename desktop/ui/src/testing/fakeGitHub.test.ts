// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { seed, startFakeGitHub, tools, type RunningFakeGitHub } from "../../../../scripts/fake-github/server.mjs";

let github: RunningFakeGitHub;
let token: string;
let scratch: string;

beforeEach(async () => {
  github = await startFakeGitHub();
  token = seed(github.fake);
  scratch = tools.scratch();
});

afterEach(async () => {
  await github.close();
  tools.remove(scratch);
});

const api = (path: string, init: RequestInit = {}, as = token) =>
  fetch(github.apiBase + path, { ...init, headers: { authorization: `Bearer ${as}`, ...(init.headers ?? {}) } });

const { git, remoteGit } = tools;

describe("local GitHub", () => {
  it("serves clones with a GitHub-form origin and the pull requests' heads", async () => {
    const clone = `${scratch}/rocket`;
    await remoteGit(scratch, "clone", "-q", `${github.webBase}/octo/rocket.git`, clone);
    expect(git(clone, "remote", "get-url", "origin")).toBe(`${github.webBase}/octo/rocket.git`);
    await remoteGit(clone, "fetch", "-q", "origin", "pull/2/head");
    expect(git(clone, "show", "--name-only", "--format=", "FETCH_HEAD")).toBe("src/fins.c");

    const list = await (await api("repos/octo/rocket/pulls?state=open&sort=updated&direction=desc&per_page=50")).json();
    expect(list.map((p: { number: number }) => p.number)).toEqual([3, 2, 1]);
    const one = await (await api("repos/octo/rocket/pulls/1")).json();
    expect(one).toMatchObject({ number: 1, head: { ref: "fuel" }, base: { ref: "main" }, state: "open", merged: false, commits: 1, additions: 1 });
    const runs = await (await api(`repos/octo/rocket/commits/${one.head.sha}/check-runs?per_page=30`)).json();
    expect(runs.check_runs.map((r: { name: string }) => r.name)).toEqual(["build", "lint"]);
    const diff = await (await api("repos/octo/rocket/pulls/1", { headers: { accept: "application/vnd.github.v3.diff" } })).text();
    expect(diff).toContain("+++ b/src/fuel.c");
  });

  it("answers accounts, private repositories, reviews, merges and faults as GitHub does", async () => {
    expect((await api("user", {}, "nobody")).status).toBe(401);
    github.fake.addRepo("hubot/secret", { private: true });
    expect((await api("repos/hubot/secret/pulls")).status).toBe(404);
    const user = await api("user");
    expect(await user.json()).toMatchObject({ login: "octo" });
    expect(user.headers.get("x-ratelimit-remaining")).toBe("5000");

    const review = await api("repos/octo/rocket/pulls/1/reviews", { method: "POST", body: JSON.stringify({ body: "", event: "APPROVE" }) });
    expect(review.status).toBe(200);
    expect((await (await api("repos/octo/rocket/pulls/1/reviews")).json())[0]).toMatchObject({ user: { login: "octo" }, state: "APPROVED" });

    const before = git(github.fake.root + "/octo/rocket.git", "rev-parse", "main");
    const merged = await api("repos/octo/rocket/pulls/1/merge", { method: "PUT", body: JSON.stringify({ merge_method: "squash" }) });
    expect(merged.status).toBe(200);
    expect(git(github.fake.root + "/octo/rocket.git", "rev-parse", "main")).not.toBe(before);
    expect(await (await api("repos/octo/rocket/pulls/1")).json()).toMatchObject({ state: "closed", merged: true });
    expect((await (await api("repos/octo/rocket/pulls?state=open")).json()).length).toBe(2);
    expect((await api("repos/octo/rocket/pulls/2/update-branch", { method: "PUT", body: "{}" })).status).toBe(202);

    github.fake.addFault({ path: "/api/user", status: 503, times: 1 });
    expect((await api("user")).status).toBe(503);
    expect((await api("user")).status).toBe(200);
    expect(github.fake.log.filter((r) => r.path === "/api/user").map((r) => r.status)).toEqual([401, 200, 503, 200]);
  });

  it("refuses a merge of a moved head, pages runs and reviews, reports mergeability, and takes control calls", async () => {
    const control = (call: string, ...args: unknown[]) =>
      fetch(`${github.webBase}/_control`, { method: "POST", body: JSON.stringify({ call, args }) }).then((r) => r.json());
    await new Promise((resolve) => setTimeout(resolve, 250));
    const one = await (await api("repos/octo/rocket/pulls/1")).json();
    expect(one.mergeable_state).toBe("clean");
    await control("commit", "octo/rocket", "main", { "m.txt": "m\n" });
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect((await (await api("repos/octo/rocket/pulls/1")).json()).mergeable_state).toBe("behind");

    const runs = Array.from({ length: 31 }, (_, i) => ({ name: `c${i}`, status: "completed", conclusion: "success" }));
    await control("setCheckRuns", "octo/rocket", one.head.sha, runs);
    const page2 = await (await api(`repos/octo/rocket/commits/${one.head.sha}/check-runs?per_page=30&page=2`)).json();
    expect([page2.total_count, page2.check_runs.length]).toEqual([31, 1]);
    for (let i = 0; i < 3; i++) await control("addReview", "octo/rocket", 1, { login: "hubot", state: "COMMENTED" });
    expect((await (await api("repos/octo/rocket/pulls/1/reviews?per_page=2&page=2")).json()).length).toBe(1);

    await control("commit", "octo/rocket", "fuel", { "f.txt": "newer\n" });
    expect((await (await api("repos/octo/rocket/pulls/1")).json()).mergeable_state).toBe("unknown"); // just pushed
    const stale = await api("repos/octo/rocket/pulls/1/merge", { method: "PUT", body: JSON.stringify({ merge_method: "squash", sha: one.head.sha }) });
    expect(stale.status).toBe(409);
    expect((await control("log")).result.some((e: { path: string }) => e.path === "/_control")).toBe(false);
    expect((await control("nope")).message).toBe("no control call nope");
  });

  it("reports a branch's check runs on each new head, below a commit's own runs", async () => {
    const control = (call: string, ...args: unknown[]) =>
      fetch(`${github.webBase}/_control`, { method: "POST", body: JSON.stringify({ call, args }) }).then((r) => r.json());
    const names = async (sha: string) =>
      (await (await api(`repos/octo/rocket/commits/${sha}/check-runs`)).json()).check_runs.map((r: { name: string }) => r.name);
    const seeded = (await control("branchSha", "octo/rocket", "fins")).result;
    await control("setBranchCheckRuns", "octo/rocket", "fins", [{ name: "ci", status: "queued", conclusion: null }]);
    expect(await names(seeded)).toEqual(["build", "lint"]);
    await control("commit", "octo/rocket", "main", { "m.txt": "m\n" });
    expect((await api("repos/octo/rocket/pulls/2/update-branch", { method: "PUT" })).status).toBe(202);
    const updated = (await control("branchSha", "octo/rocket", "fins")).result;
    expect(updated).not.toBe(seeded);
    expect(await names(updated)).toEqual(["ci"]);
    expect(await names((await control("branchSha", "octo/rocket", "main")).result)).toEqual([]);
  });

  it("runs the device flow with a page to enter the code", async () => {
    const form = (fields: Record<string, string>) => ({ method: "POST", headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json" }, body: new URLSearchParams(fields).toString() });
    const start = await (await fetch(`${github.webBase}/login/device/code`, form({ client_id: "cid", scope: "repo" }))).json();
    expect(start.verification_uri).toBe(`${github.webBase}/login/device`);
    const poll = () => fetch(`${github.webBase}/login/oauth/access_token`, form({ client_id: "cid", device_code: start.device_code, grant_type: "urn:ietf:params:oauth:grant-type:device_code" })).then((r) => r.json());
    expect((await poll()).error).toBe("authorization_pending");
    expect(await (await fetch(`${github.webBase}/login/device`)).text()).toContain('name="user_code"');
    await fetch(`${github.webBase}/login/device`, form({ user_code: start.user_code.toLowerCase(), login: "octo" }));
    const granted = await poll();
    expect((await (await api("user", {}, granted.access_token)).json()).login).toBe("octo");

    // The application revokes the token ("Delete an app token"); only its own client id may.
    const revoke = (client: string) => fetch(`${github.apiBase}applications/cid/token`, {
      method: "DELETE", headers: { authorization: `Basic ${btoa(`${client}:secret`)}` }, body: JSON.stringify({ access_token: granted.access_token }),
    });
    expect((await revoke("other")).status).toBe(404);
    expect((await api("user", {}, granted.access_token)).status).toBe(200);
    expect((await revoke("cid")).status).toBe(204);
    expect((await api("user", {}, granted.access_token)).status).toBe(401);
  });
});
