import { describe, expect, it } from "vitest";
import { installFakePageLibrary } from "../testing/fakePageLibrary";
import { collabConfig, realtimeEndpoint } from "./config";
import { realtimeOptions } from "./presence";

describe("collabConfig", () => {
  it.each([
    ["http://127.0.0.1:8787/", "ws://127.0.0.1:9000", "http://127.0.0.1:8787", "ws://127.0.0.1:9000"],
    ["http://localhost:8787", "ws://[::1]:9000", "http://localhost:8787", "ws://[::1]:9000"],
    // The realtime connection to another host goes over TLS; the companion's callers refuse plain http there.
    ["http://companion.example.com", "ws://rt.example.com:9000", "http://companion.example.com", "wss://rt.example.com:9000/"],
    ["https://companion.example.com/", "", "https://companion.example.com", ""],
  ])("companion %s, realtime %s", (companionUrl, realtimeUrl, companion, realtime) => {
    installFakePageLibrary().defaults = { companionUrl, realtimeUrl, realtimeCheckUrl: "http://127.0.0.1:9000/up", websiteUrl: "https://q.example" };
    expect(collabConfig()).toEqual({
      companionUrl: companion, realtimeUrl: realtime, realtimeCheckUrl: "http://127.0.0.1:9000/up", websiteUrl: "https://q.example",
    });
  });
});

describe("realtime client options", () => {
  it.each([
    ["ws://127.0.0.1:9000", { endpoint: "127.0.0.1", tls: false, port: 9000, fallbackHosts: [] }],
    ["ws://rt.example.com:9000", { endpoint: "rt.example.com", tls: true, tlsPort: 9000, fallbackHosts: [] }],
    ["wss://rt.example.com", { endpoint: "rt.example.com", tls: true, fallbackHosts: [] }],
    ["", {}],
    ["https://rt.example.com", {}],
    ["not a url", {}],
  ])("%s", (url, expected) => {
    expect(realtimeOptions(url, "")).toEqual({ queueMessages: false, useBinaryProtocol: false, echoMessages: false, ...expected });
  });

  it("passes the connectivity check address when set", () => {
    expect(realtimeOptions("ws://127.0.0.1:1", "http://127.0.0.1:1/up").connectivityCheckUrl).toBe("http://127.0.0.1:1/up");
    expect(realtimeEndpoint("ws://127.0.0.2:5")).toEqual({ endpoint: "127.0.0.2", tls: false, port: 5 });
  });
});
