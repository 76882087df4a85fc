import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  // The shell serves dist from its own scheme, so every asset path stays relative.
  base: "./",
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/setup.ts"],
    // The suites run many files at once, and beside other builds; a test that parses megabytes or loads
    // a lazy view can then pass five seconds. Tests that are about speed measure it themselves.
    testTimeout: 30_000,
  },
});
