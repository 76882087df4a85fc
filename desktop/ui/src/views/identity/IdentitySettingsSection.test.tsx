import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idClient, signInWithProvider } from "../../identity/client";
import { claimHandle } from "../../identity/profiles";
import { saveIdConfig } from "../../identity/config";
import { startIdentityHarness, type IdentityHarness } from "../../testing/identityHarness";
import { IdentitySettingsSection, providerLabel } from "./IdentitySettingsSection";

let harness: IdentityHarness;

beforeEach(async () => {
  localStorage.clear();
  harness = await startIdentityHarness();
  harness.ipc.answer("github_check", () => ({ connected: false, user: null, avatar_url: null }));
});

afterEach(async () => {
  vi.useRealTimers();
  try {
    await idClient().auth.stopAutoRefresh();
  } catch {
    // Not configured.
  }
  await harness.stop();
  delete window.__QUORVANE_IPC__;
});

describe("account section", () => {
  it("asks for the configuration when there is none, enabling Save only with both values", async () => {
    saveIdConfig("", "");
    render(<IdentitySettingsSection />);
    const save = await screen.findByRole("button", { name: "Save" });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByPlaceholderText("https://your-project.supabase.co"), { target: { value: harness.identity.url } });
    fireEvent.change(screen.getByPlaceholderText("eyJhbGciOiJIUzI1NiIs…"), { target: { value: harness.identity.anonKey } });
    fireEvent.click(save);
    expect(await screen.findByRole("button", { name: "Sign in with Google" })).toBeTruthy();
  });

  it("signs in from the section and shows the account", async () => {
    render(<IdentitySettingsSection />);
    fireEvent.click(await screen.findByRole("button", { name: "Sign in with Google" }));
    expect(await screen.findByText("via Google")).toBeTruthy();
    expect(screen.getByTitle("Signed in with Google")).toBeTruthy();
    expect(screen.getByText("not connected")).toBeTruthy();
    expect(screen.getByText(/flying since/).textContent).toMatch(/^flying since \w+ \d{1,2}, \d{4}$/);
  });

  it("saves a new handle, ignores the current one in any case, and flashes Saved", async () => {
    await act(async () => {
      await signInWithProvider("google");
      await claimHandle("pilot");
    });
    harness.identity.state.referrals.push({ inviter: harness.identity.state.user.id });
    render(<IdentitySettingsSection />);
    const field = (await screen.findByDisplayValue("pilot")) as HTMLInputElement;
    await waitFor(() => expect(screen.getByText(/friend joined through you/).textContent).toBe("1 friend joined through you"));
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(field, { target: { value: "PILOT" } });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "captain" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByRole("button", { name: "Saved" })).toBeTruthy();
    await waitFor(() => expect(harness.identity.state.profiles.get(harness.identity.state.user.id)?.handle).toBe("captain"));
    expect(await screen.findByText("@captain")).toBeTruthy();
  });

  it("filters the handle field as the gate does and needs three characters to save", async () => {
    await act(async () => {
      await signInWithProvider("google");
      await claimHandle("pilot");
    });
    render(<IdentitySettingsSection />);
    const field = (await screen.findByDisplayValue("pilot")) as HTMLInputElement;
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(field, { target: { value: "Ace Pilot!" } });
    expect(field.value).toBe("acepilot");
    expect(save).toHaveProperty("disabled", false);
    fireEvent.change(field, { target: { value: "a)b" } });
    expect(field.value).toBe("ab");
    expect(save).toHaveProperty("disabled", true);
    fireEvent.keyDown(field, { key: "Enter" });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(harness.identity.state.profiles.get(harness.identity.state.user.id)?.handle).toBe("pilot");
  });

  it.each([["google", "Google"], ["apple", "Apple"], ["github", "github"], [undefined, "email"]])(
    "names the provider %s as %s", (provider, label) => expect(providerLabel(provider)).toBe(label));
});
