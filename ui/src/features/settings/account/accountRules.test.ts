import { expect, test } from "vitest";

import { CONSENTS, consentOn, initials } from "./accountRules";

test("on a first run the digest is off and the other three consents are on; a stored answer wins", () => {
  expect(CONSENTS.map((c) => consentOn(null, c.onByDefault))).toEqual([true, true, true, false]);
  expect([consentOn("false", true), consentOn("true", false), consentOn("junk", true), consentOn("junk", false)]).toEqual([false, true, true, false]);
});

test.each([
  ["Ada Lovelace King", "AL"],
  ["  octo  ", "O"],
  ["", "TV"],
  [null, "TV"],
])("initials of %j are %j", (name, mark) => {
  expect(initials(name)).toBe(mark);
});
