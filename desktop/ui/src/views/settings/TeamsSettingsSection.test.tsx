import { readFileSync } from "node:fs";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { kActiveScopeKey, readActiveScope, writeActiveScope, type Org, type OrgInvite, type OrgMember } from "../../identity/teams";
import { TeamsSettingsSection, type TeamsSource } from "./TeamsSettingsSection";

// An org service in memory: what the section changes shows at its next load.
function memorySource(start: { orgs?: Org[]; invites?: OrgInvite[]; members?: Record<string, OrgMember[]>; graphOn?: boolean } = {}) {
  const state = { orgs: start.orgs ?? [], invites: start.invites ?? [], members: start.members ?? {}, graphOn: start.graphOn ?? true };
  const calls: string[] = [];
  let hold: Promise<void> | null = null;
  const step = async (name: string) => {
    calls.push(name);
    if (hold) await hold;
  };
  const source: TeamsSource = {
    listMyOrgs: async () => (calls.push("listMyOrgs"), structuredClone(state.orgs)),
    myOrgInvites: async () => structuredClone(state.invites),
    listOrgMembers: async (orgId) => state.members[orgId] ?? [],
    createOrg: async (name) => {
      await step(`createOrg ${name}`);
      state.orgs.push({ id: "o-new", name, role: "owner", teams: [] });
      return "o-new";
    },
    createTeam: async (orgId, name) => {
      await step(`createTeam ${orgId} ${name}`);
      const org = state.orgs.find((o) => o.id === orgId)!;
      if (org.teams.some((t) => t.name === name)) throw new Error("That team already exists.");
      org.teams.push({ id: `t-${name}`, name, joined: false });
    },
    inviteToOrg: async (orgId, handle) => {
      await step(`inviteToOrg ${orgId} ${handle}`);
      return (state.members[orgId] ?? []).some((m) => m.handle === handle) ? "member" : "invited";
    },
    respondOrgInvite: async (orgId, accept) => {
      await step(`respondOrgInvite ${orgId} ${accept}`);
      state.invites = state.invites.filter((i) => i.org_id !== orgId);
    },
    joinTeam: async (teamId) => step(`joinTeam ${teamId}`),
    leaveTeam: async (teamId) => step(`leaveTeam ${teamId}`),
    leaveOrg: async (orgId) => {
      await step(`leaveOrg ${orgId}`);
      state.orgs = state.orgs.filter((o) => o.id !== orgId);
    },
    mirrorActiveScope: async () => void calls.push("mirror"),
    graphEnabled: () => state.graphOn,
  };
  return {
    source, state, calls,
    holdActions() {
      let release = () => {};
      hold = new Promise((resolve) => (release = resolve));
      return () => {
        hold = null;
        release();
      };
    },
  };
}

const acme = (): Org => ({
  id: "o1", name: "Acme", role: "owner",
  teams: [{ id: "t1", name: "core", joined: true }, { id: "t2", name: "web", joined: false }],
});
const acmeMembers = { o1: [{ id: "p1", handle: "ada", role: "owner" }, { id: "p2", handle: null, role: "member" }] };

beforeEach(() => localStorage.clear());

const card = () => screen.getByText("Acme").closest(".qrv-team-card") as HTMLElement;

describe("teams section", () => {
  it("shows Loading… and then the hint when the user is in no org", async () => {
    const { source } = memorySource();
    render(<TeamsSettingsSection source={source} />);
    expect(screen.getByRole("heading", { name: "Teams" })).toBeTruthy();
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(await screen.findByText(/^You're not in an org yet\. Create one below and invite teammates by handle — your agents/)).toBeTruthy();
    expect(screen.queryByText("Pending invites")).toBeNull();
    expect(screen.getByRole("button", { name: "Create" })).toHaveProperty("disabled", true);
  });

  it("shows a load failure and no orgs", async () => {
    const { source } = memorySource({ orgs: [acme()] });
    source.myOrgInvites = async () => { throw new Error("permission denied for function my_org_invites"); };
    render(<TeamsSettingsSection source={source} />);
    expect((await screen.findByRole("alert")).textContent).toBe("permission denied for function my_org_invites");
    expect(screen.queryByText("Acme")).toBeNull();
    expect(screen.getByText(/^You're not in an org yet/)).toBeTruthy();
  });

  it("draws a card: role, scope choice with its hint and the graph-off warning, teams and members", async () => {
    writeActiveScope({ orgId: "o1", teamId: "t1" });
    const { source, calls } = memorySource({ orgs: [acme()], members: acmeMembers, graphOn: false });
    render(<TeamsSettingsSection source={source} />);
    await screen.findByText("Acme");
    const view = within(card());
    const badge = card().querySelector(".qrv-team-role")!;
    expect([badge.textContent, badge.className.includes("qrv-team-role--owner")]).toEqual(["owner", true]);
    const choice = view.getByRole("combobox") as HTMLSelectElement;
    expect([...choice.options].map((o) => o.textContent)).toEqual(["Off — no team scope", "Whole org · Acme", "Team · core"]);
    expect(choice.selectedOptions[0].textContent).toBe("Team · core");
    expect(view.getByText("New agents here share this scope's knowledge graph with teammates working as the same scope.")).toBeTruthy();
    expect(view.getByText("Turn on the knowledge graph (Graph tab) for this scoping to reach your agents.")).toBeTruthy();
    expect(view.getByText("Teams · 2")).toBeTruthy();
    const [core, web] = view.getAllByRole("listitem").slice(0, 2);
    expect(core.querySelector(".qrv-team-dot")?.className).toContain("qrv-team-dot--lit");
    expect(web.querySelector(".qrv-team-dot")?.className).not.toContain("qrv-team-dot--lit");
    expect(within(core).getByRole("button").textContent).toBe("Leave");
    expect(within(web).getByRole("button").textContent).toBe("Join");
    expect(view.getByText("Members · 2")).toBeTruthy();
    expect(["A", "@ada", "?", "(no handle yet)"].every((text) => view.getAllByText(text).length > 0)).toBe(true);

    // The whole org, then off: stored, mirrored, and the hint and warning follow.
    fireEvent.change(choice, { target: { value: "org" } });
    expect(readActiveScope()).toEqual({ orgId: "o1", teamId: null });
    expect(calls.filter((c) => c === "mirror")).toHaveLength(1);
    fireEvent.change(choice, { target: { value: "off" } });
    expect(localStorage.getItem(kActiveScopeKey)).toBeNull();
    expect(view.getByText("Pick a scope to share this machine's agent knowledge graph with your teammates.")).toBeTruthy();
    expect(view.queryByText(/Turn on the knowledge graph/)).toBeNull();
  });

  it.each([
    ["a joined team", { orgId: "o1", teamId: "t1" }, "Team · core"],
    ["the whole org", { orgId: "o1", teamId: null }, "Whole org · Acme"],
    ["a team not joined", { orgId: "o1", teamId: "t2" }, "Whole org · Acme"],
    ["another org", { orgId: "o2", teamId: null }, "Off — no team scope"],
    ["no scope", null, "Off — no team scope"],
  ])("with %s stored, the choice reads as the scope and follows a change made elsewhere", async (_name, stored, shown) => {
    // The real stylesheets: a select left to the native look shows no text in WebKitGTK.
    const style = document.createElement("style");
    style.textContent = ["../../styles/frame.css", "./teams.css"].map((file) => readFileSync(new URL(file, import.meta.url), "utf8")).join("\n");
    document.head.append(style);
    try {
      writeActiveScope(stored);
      const { source } = memorySource({ orgs: [acme()] });
      render(<TeamsSettingsSection source={source} />);
      await screen.findByText("Acme");
      const choice = within(card()).getByRole("combobox") as HTMLSelectElement;
      expect(choice.selectedOptions[0].textContent).toBe(shown);
      expect(getComputedStyle(choice).getPropertyValue("appearance")).toBe("none");
      act(() => writeActiveScope(stored ? null : { orgId: "o1", teamId: "t1" }));
      expect(choice.selectedOptions[0].textContent).toBe(stored ? "Off — no team scope" : "Team · core");
    } finally {
      style.remove();
    }
  });

  it("shows off for a scope naming another org, and members get no management fields", async () => {
    writeActiveScope({ orgId: "elsewhere", teamId: null });
    const { source } = memorySource({ orgs: [{ id: "o1", name: "Acme", role: "member", teams: [] }] });
    render(<TeamsSettingsSection source={source} />);
    await screen.findByText("Acme");
    expect((within(card()).getByRole("combobox") as HTMLSelectElement).value).toBe("off");
    expect(within(card()).getByText("No teams yet.")).toBeTruthy();
    expect(screen.queryByPlaceholderText("New team name")).toBeNull();
    expect(screen.queryByPlaceholderText("Invite by handle")).toBeNull();
  });

  it("creates a team from the trimmed name, all buttons disabled until it is done", async () => {
    const fake = memorySource({ orgs: [acme()], members: acmeMembers });
    render(<TeamsSettingsSection source={fake.source} />);
    await screen.findByText("Acme");
    const field = screen.getByPlaceholderText("New team name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "  ops " } });
    const release = fake.holdActions();
    fireEvent.click(screen.getByRole("button", { name: "Create team" }));
    expect(screen.getAllByRole("button").every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(screen.getByText("Teams · 3")).toBeTruthy());
    expect(field.value).toBe("");
    expect(fake.calls.slice(1)).toEqual(["createTeam o1 ops", "listMyOrgs", "mirror"]);
    expect(screen.getByRole("button", { name: "Leave org" })).toHaveProperty("disabled", false);

    fireEvent.change(field, { target: { value: "core" } });
    fireEvent.click(screen.getByRole("button", { name: "Create team" }));
    expect((await screen.findByRole("alert")).textContent).toBe("That team already exists.");
    expect(screen.getByRole("button", { name: "Leave org" })).toHaveProperty("disabled", false);
  });

  it.each([["ada", "Already a member."], [" brook ", "Invite sent."]])("inviting %j says %j", async (handle, note) => {
    const fake = memorySource({ orgs: [acme()], members: acmeMembers });
    render(<TeamsSettingsSection source={fake.source} />);
    await screen.findByText("Acme");
    const field = screen.getByPlaceholderText("Invite by handle") as HTMLInputElement;
    fireEvent.change(field, { target: { value: handle } });
    fireEvent.click(screen.getByRole("button", { name: "Invite" }));
    expect((await within(card()).findByRole("status")).textContent).toBe(note);
    expect(fake.calls).toContain(`inviteToOrg o1 ${handle.trim()}`);
    expect(field.value).toBe("");
  });

  it("answers invitations, and a new org becomes the active scope", async () => {
    const fake = memorySource({ invites: [{ org_id: "o9", org_name: "Guild", invited_by_handle: "cyd" }, { org_id: "o8", org_name: "Lone", invited_by_handle: null }] });
    render(<TeamsSettingsSection source={fake.source} />);
    expect(await screen.findByText("Guild · invited by @cyd")).toBeTruthy();
    expect(screen.getByText("Lone")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Decline" })[1]);
    await waitFor(() => expect(screen.queryByText("Lone")).toBeNull());
    expect(fake.calls).toContain("respondOrgInvite o8 false");

    fireEvent.change(screen.getByPlaceholderText("Org name"), { target: { value: " Orbit " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await screen.findByText("Orbit");
    expect(readActiveScope()).toEqual({ orgId: "o-new", teamId: null });
    expect(fake.calls).toContain("createOrg Orbit");
    expect((within(screen.getByText("Orbit").closest(".qrv-team-card") as HTMLElement).getByRole("combobox") as HTMLSelectElement).value).toBe("org");
  });

  it("leaving the scoped org turns the scope off; leaving another keeps it", async () => {
    writeActiveScope({ orgId: "o1", teamId: null });
    const fake = memorySource({ orgs: [acme(), { id: "o2", name: "Solo", role: "member", teams: [] }] });
    render(<TeamsSettingsSection source={fake.source} />);
    await screen.findByText("Solo");
    fireEvent.click(within(screen.getByText("Solo").closest(".qrv-team-card") as HTMLElement).getByRole("button", { name: "Leave org" }));
    await waitFor(() => expect(screen.queryByText("Solo")).toBeNull());
    expect(readActiveScope()).toEqual({ orgId: "o1", teamId: null });
    fireEvent.click(within(card()).getByRole("button", { name: "Leave org" }));
    await waitFor(() => expect(screen.queryByText("Acme")).toBeNull());
    expect(readActiveScope()).toBeNull();
  });
});
