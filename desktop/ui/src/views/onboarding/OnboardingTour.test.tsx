import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { OnboardingTour } from "./OnboardingTour";
import { ONBOARDING_STEPS } from "./onboardingSteps";
import { EmptyPane, poppedOutTagline } from "../splash/EmptyPane";
import { greetingFor } from "../splash/NoWorkspaceSplash";

describe("onboarding tour", () => {
  it("runs through eight steps with Back from step 2 and Get Started at the end", () => {
    const onDone = vi.fn();
    render(<OnboardingTour onDone={onDone} />);
    expect(screen.getByRole("dialog", { name: "Onboarding" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    const seen: string[] = [];
    for (let i = 0; i < ONBOARDING_STEPS.length; i++) {
      seen.push(screen.getByRole("heading").textContent!);
      expect(screen.getByText(`${i + 1} / 8`)).toBeTruthy();
      if (i < 7) fireEvent.click(screen.getByRole("button", { name: "Next" }));
    }
    expect(seen).toEqual(ONBOARDING_STEPS.map((step) => step.title));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByRole("heading").textContent).toBe("Agents that share understanding");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(onDone).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it.each(["Skip", "Close dialog"])("%s ends the tour at once", (label) => {
    const onDone = vi.fn();
    render(<OnboardingTour onDone={onDone} />);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("offers the graph setup on step 7 without closing", () => {
    const onDone = vi.fn();
    const opened = vi.fn();
    window.addEventListener("quorvane:open-graph-setup", opened);
    render(<OnboardingTour onDone={onDone} />);
    for (let i = 0; i < 6; i++) fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Set up Graph →" }));
    expect(opened).toHaveBeenCalledTimes(1);
    expect(onDone).not.toHaveBeenCalled();
    window.removeEventListener("quorvane:open-graph-setup", opened);
  });
});

describe("splash views", () => {
  it.each([
    [0, "GOOD MORNING"], [11, "GOOD MORNING"], [12, "GOOD AFTERNOON"], [16, "GOOD AFTERNOON"], [17, "GOOD EVENING"],
    [21, "GOOD EVENING"], [22, "GOOD NIGHT"], [23, "GOOD NIGHT"],
  ])("greets at %i h with %s", (hour, greeting) => expect(greetingFor(hour)).toBe(greeting));

  it.each([
    [0, "NO AGENTS RUNNING_", "RIGHT-CLICK FOR OPTIONS"],
    [1, "GRID IS EMPTY_", "1 agent popped out into its own window"],
    [2, "GRID IS EMPTY_", "2 agents popped out into their own windows"],
  ])("an empty tab with %i popped-out panes", (count, headline, tagline) => {
    const onSpawn = vi.fn();
    const { container } = render(<EmptyPane onSpawn={onSpawn} poppedOutCount={count} />);
    expect(container.querySelector(".qrv-empty-headline")!.textContent).toBe(headline);
    expect(poppedOutTagline(count)).toBe(tagline);
    fireEvent.click(screen.getByRole("button", { name: "+ Spawn Agent" }));
    expect(onSpawn).toHaveBeenCalled();
  });

  it("an empty tab's mascot flaps only while the tab is on screen", () => {
    vi.useFakeTimers();
    try {
      const frames = (visible: boolean) => {
        const { container, unmount } = render(<EmptyPane onSpawn={() => {}} poppedOutCount={0} visible={visible} />);
        const seen = new Set<string>();
        for (let i = 0; i < 4; i++) {
          act(() => vi.advanceTimersByTime(300));
          seen.add(container.querySelector("svg")!.getAttribute("data-frame")!);
        }
        unmount();
        return [...seen].sort();
      };
      expect(frames(true)).toEqual(["flap", "rest"]);
      expect(frames(false)).toEqual(["rest"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
