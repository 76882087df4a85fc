import { expect, test } from "vitest";
test("document has a body", () => { expect(document.body).toBeTruthy(); });
