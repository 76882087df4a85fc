import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  graphReviewNote,
  kGraphReviewNote,
  registrationSnippets,
  saveGraphUrl,
  urlHasPassword,
  type GraphStatus,
} from "../../model/graphSettings";
import { installFakePageLibrary, type FakePageLibrary } from "../../testing/fakePageLibrary";
import { GraphSettingsSection } from "./GraphSettingsSection";
import { GraphSetupDialog } from "./GraphSetupDialog";

const kDefault = "postgres://quorvane@127.0.0.1:15432/quorvane_kg?passfile=%2Fd%2Fpassfile";
let ipc: FakePageLibrary;
let status: GraphStatus;

beforeEach(() => {
  localStorage.clear();
  status = { docker_ready: true, container_running: false, db_reachable: false, mcp_binary: "/opt/q/quorvane-mcp", kg_url: kDefault };
  ipc = installFakePageLibrary()
    .answer("graph_mcp_config", () => ({ mcp_path: "/opt/q/quorvane-mcp", kg_url: kDefault }))
    .answer("graph_status", (args) => ({ ...status, kg_url: (args as { kgUrl: string | null }).kgUrl ?? kDefault }));
});

afterEach(() => {
  delete window.__QUORVANE_IPC__;
});

describe("graph preferences", () => {
  it.each([
    ["", false, null],
    ["   ", false, null],
    [`  ${kDefault}  `, false, null],
    ["  postgres://kg@team.example:5432/quorvane_kg ", true, "postgres://kg@team.example:5432/quorvane_kg"],
  ])("saving %j keeps a custom URL: %s", (url, kept, stored) => {
    localStorage.setItem("quorvane:graph-url", "postgres://old/kg");
    expect(saveGraphUrl(url, kDefault)).toBe(kept);
    expect(localStorage.getItem("quorvane:graph-url")).toBe(stored);
  });

  it.each([
    ["postgres://u:secret@h/kg", true],
    ["postgres://u:@h/kg", true],
    ["postgresql://h/kg?sslmode=require&password=x", true],
    ["postgres://u@h:5432/kg", false],
    ["postgres://u@h/kg?passfile=%2Fp:q", false],
    ["postgres://[::1]:5432/kg", false],
  ])("%s carries a password: %s", (url, want) => expect(urlHasPassword(url)).toBe(want));

  it("the review note is empty while the graph is off and closes the prompt when it is on", () => {
    expect(graphReviewNote()).toBe("");
    localStorage.setItem("quorvane:graph-enabled", "1");
    expect(graphReviewNote()).toBe(`\n\n${kGraphReviewNote}`);
    expect(kGraphReviewNote.startsWith("The quorvane-graph MCP server is available: before starting, run kg.query")).toBe(true);
  });
});

describe("registration snippets", () => {
  it("without a status shows the placeholder path and the default URL", () => {
    const [claude, opencode, codex] = registrationSnippets(null, "postgres://quorvane@127.0.0.1:15432/quorvane_kg");
    expect(claude.text).toBe(
      "claude mcp add --scope user quorvane-graph -e QUORVANE_KG_URL=postgres://quorvane@127.0.0.1:15432/quorvane_kg -- /path/to/quorvane-mcp",
    );
    expect(JSON.parse(opencode.text)).toEqual({
      mcp: { "quorvane-graph": { type: "local", command: ["/path/to/quorvane-mcp"], environment: { QUORVANE_KG_URL: "postgres://quorvane@127.0.0.1:15432/quorvane_kg" } } },
    });
    expect(opencode.text).toContain('"environment": { "QUORVANE_KG_URL": "postgres://quorvane@127.0.0.1:15432/quorvane_kg" }');
    expect(codex.text.split("\n")).toEqual([
      "[mcp_servers.quorvane-graph]",
      'command = "/path/to/quorvane-mcp"',
      'env = { QUORVANE_KG_URL = "postgres://quorvane@127.0.0.1:15432/quorvane_kg" }',
    ]);
  });

  it.each([
    ["/opt/my apps/quorvane-mcp", "postgres://u@h/kg?passfile=%2Fa b&sslmode=require"],
    ["/tmp/it's \"here\"\\now", "postgres://h/kg?x=$(touch /tmp/pwned)`id`;rm -rf ~"],
  ])("keeps %j and %j one value in every snippet", async (path, url) => {
    // The module is Node's own; the page's type set does not describe it.
    const childProcess = "node:child_process";
    const { execFileSync } = await import(/* @vite-ignore */ childProcess);
    const [claude, opencode, codex] = registrationSnippets({ mcp_binary: path, kg_url: url }, kDefault);
    // The shell sees exactly the two values, nothing runs.
    const argv = execFileSync("/bin/sh", ["-c", `claude() { printf '%s\\n' "$@"; }; ${claude.text}`], { encoding: "utf8" });
    expect(argv.split("\n").slice(0, -1)).toEqual(["mcp", "add", "--scope", "user", "quorvane-graph", "-e", `QUORVANE_KG_URL=${url}`, "--", path]);
    const entry = JSON.parse(opencode.text).mcp["quorvane-graph"];
    expect([entry.command[0], entry.environment.QUORVANE_KG_URL]).toEqual([path, url]);
    const [, command, env] = codex.text.split("\n");
    expect(JSON.parse(command.slice("command = ".length))).toBe(path);
    expect(JSON.parse(env.slice("env = { QUORVANE_KG_URL = ".length, -2))).toBe(url);
  });
});

describe("settings section", () => {
  it("off: offers the switch and the guide; on: polls the status and shows the local engine", async () => {
    let opened = 0;
    const onOpen = () => opened++;
    window.addEventListener("quorvane:open-graph-setup", onOpen);
    const changes: unknown[] = [];
    const onChange = (event: Event) => changes.push((event as CustomEvent).detail);
    window.addEventListener("quorvane:graph-enabled-changed", onChange);
    render(<GraphSettingsSection />);
    fireEvent.click(screen.getByText("Open the setup guide →"));
    expect(opened).toBe(1);
    expect(ipc.calls("graph_status")).toEqual([]);

    fireEvent.click(screen.getByText("Off — enable"));
    expect(localStorage.getItem("quorvane:graph-enabled")).toBe("1");
    expect(changes).toEqual([true]);
    expect(await screen.findByText("stopped")).toBeTruthy();
    status = { ...status, container_running: true, db_reachable: true };
    fireEvent.click(screen.getByText("Local engine"));
    expect(await screen.findByText("running · :15432")).toBeTruthy();
    ipc.answer("graph_down", () => Promise.reject("not running"));
    fireEvent.click(screen.getByText("Stop engine"));
    await waitFor(() => expect(ipc.calls("graph_down").length).toBe(1));
    expect(ipc.calls("graph_status").every((call) => (call.args as { kgUrl: unknown }).kgUrl === null)).toBe(true);
    window.removeEventListener("quorvane:open-graph-setup", onOpen);
    window.removeEventListener("quorvane:graph-enabled-changed", onChange);
  });

  it("a team URL with a password goes to the back end; the page keeps only the URL without it", async () => {
    localStorage.setItem("quorvane:graph-enabled", "1");
    const clean = "postgres://kg@team.example:5432/quorvane_kg?passfile=%2Fh%2F.quorvane%2Fgraph%2Fteam-passfile";
    ipc.answer("graph_save_team_url", () => clean);
    render(<GraphSettingsSection />);
    fireEvent.click(await screen.findByText("Team graph"));
    const field = screen.getByLabelText("Team graph URL");
    expect(screen.getByText("Save")).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: " postgres://kg:s3cret@team.example:5432/quorvane_kg " } });
    await act(async () => fireEvent.click(screen.getByText("Save")));
    expect(ipc.calls("graph_save_team_url").map((call) => call.args)).toEqual([
      { kgUrl: "postgres://kg:s3cret@team.example:5432/quorvane_kg" },
    ]);
    expect(localStorage.getItem("quorvane:graph-url")).toBe(clean);
    expect(JSON.stringify(localStorage)).not.toContain("s3cret");
    expect(field).toHaveProperty("value", clean);
    await waitFor(() => expect(ipc.calls("graph_status").at(-1)?.args).toEqual({ kgUrl: clean }));
    expect(await screen.findByText("unreachable")).toBeTruthy();
    // The grounding hooks follow the saved URL.
    expect(ipc.calls("graph_ground_hook").map((call) => call.args)).toEqual([{ enable: true, kgUrl: clean }]);

    // A refusal keeps nothing; the default URL switches back to the local engine.
    ipc.answer("graph_save_team_url", () => Promise.reject("cannot write the password file"));
    fireEvent.change(field, { target: { value: "postgres://kg:other@elsewhere/kg" } });
    await act(async () => fireEvent.click(screen.getByText("Save")));
    expect(screen.getByRole("alert").textContent).toBe("cannot write the password file");
    expect(localStorage.getItem("quorvane:graph-url")).toBe(clean);
    fireEvent.change(field, { target: { value: `  ${kDefault} ` } });
    await act(async () => fireEvent.click(screen.getByText("Save")));
    expect(localStorage.getItem("quorvane:graph-url")).toBeNull();
    expect(screen.getByText("Local engine").getAttribute("aria-checked")).toBe("true");
    expect(ipc.calls("graph_ground_hook").at(-1)?.args).toEqual({ enable: true, kgUrl: null });
  });
});

describe("setup dialog", () => {
  it("enables the graph, starts the engine, shows a refusal, and walks to the end", async () => {
    let closed = 0;
    render(<GraphSetupDialog onClose={() => closed++} />);
    expect(screen.getByText("QUORVANE GRAPH · WHY")).toBeTruthy();
    fireEvent.click(screen.getByText("Enable Graph"));
    expect(localStorage.getItem("quorvane:graph-enabled")).toBe("1");
    expect(screen.getByText("QUORVANE GRAPH · ENGINE")).toBeTruthy();
    expect(await screen.findByText("not running")).toBeTruthy();
    expect(screen.getByText("Next (engine can finish in the background)")).toBeTruthy();
    expect(screen.getByText(/On a team\? Host one shared graph/)).toBeTruthy();

    ipc.answer("graph_up", () => Promise.reject("initdb failed: no space left"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start the engine" })));
    expect(screen.getByRole("alert").textContent).toBe("initdb failed: no space left");
    ipc.answer("graph_up", () => {
      status = { ...status, container_running: true, db_reachable: true };
      return null;
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start the engine" })));
    expect(await screen.findByText("✓ Engine running")).toHaveProperty("disabled", true);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("accepting connections on :15432")).toBeTruthy();

    fireEvent.click(screen.getByText("Next"));
    expect(screen.getByLabelText("Claude Code snippet").textContent).toContain("-- /opt/q/quorvane-mcp");
    fireEvent.click(screen.getByText("Next"));
    expect(screen.getByText("Your agents share a brain now")).toBeTruthy();
    fireEvent.click(screen.getByText("Done"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toBe(2);
  });

  it("says so when the graph server program is missing", async () => {
    status = { ...status, mcp_binary: null };
    localStorage.setItem("quorvane:graph-enabled", "1");
    render(<GraphSetupDialog onClose={() => {}} />);
    fireEvent.click(screen.getByText("Continue"));
    await screen.findByText("not running");
    fireEvent.click(screen.getByText("Next (engine can finish in the background)"));
    expect(screen.getByLabelText("Claude Code snippet").textContent).toContain("-- /path/to/quorvane-mcp");
    expect(screen.getByRole("note").textContent).toContain("quorvane-mcp was not found");
  });
});
