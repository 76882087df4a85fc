import { describe, expect, it } from "vitest";
import { fileLinkTarget, findFilePaths, matchRange } from "./fileLinks";

describe("file paths in output", () => {
  it.each([
    ["edited /Users/me/notes.txt.", ["/Users/me/notes.txt"]],
    ["see /Users/me/app/report.md:42:7 now", ["/Users/me/app/report.md:42:7"]],
    ["open ~/Downloads/Tool.app/", ["~/Downloads/Tool.app/"]],
    ["x/Users/a", []],
    ["https://example.com/Users/a", []],
    ["tmp files in /tmp, and /var/log,", ["/tmp", "/var/log"]],
    ["/usrx/bin is no root", []],
    ["~ alone, ~user/x", []],
    ["two: /home/a/b.c /etc/hosts", ["/home/a/b.c", "/etc/hosts"]],
  ])("%s", (text, want) => {
    expect(findFilePaths(text).map((m) => m.text)).toEqual(want);
  });

  it("maps a path that wraps across two lines to one range over both", () => {
    const cols = 10;
    const text = "see /tmp/abcdefghij"; // 19 characters: wraps after column 10
    const [m] = findFilePaths(text);
    expect(matchRange(m, 4, cols)).toEqual({ start: { x: 5, y: 5 }, end: { x: 9, y: 6 } });
  });
});

describe("opening a link", () => {
  it.each([
    ["/Users/me/app/report.md:42:7", { action: "open", path: "/Users/me/app/report.md" }],
    ["/Users/me/app/report.md:42", { action: "open", path: "/Users/me/app/report.md" }],
    ["~/Downloads/Tool.app/", { action: "reveal", path: "/home/me/Downloads/Tool.app" }],
    ["/tmp/Setup.PKG", { action: "reveal", path: "/tmp/Setup.PKG" }],
    ["~/notes.txt", { action: "open", path: "/home/me/notes.txt" }],
  ])("%s", (text, want) => {
    expect(fileLinkTarget(text, "/home/me/")).toEqual(want);
  });
});
