import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Unmount what a test rendered so timers, listeners and dialogs never leak into the next test.
afterEach(() => cleanup());
