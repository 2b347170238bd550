import { describe, expect, it } from "vitest";

import { commitWebLink } from "./remoteLinks";

describe("commit web links", () => {
  it.each([
    ["git@gitlab.com:group/app.git", "https://gitlab.com/group/app/-/commit/abc", "View on GitLab"],
    ["https://bitbucket.org/team/repo.git", "https://bitbucket.org/team/repo/commits/abc", "View on Bitbucket"],
    ["https://www.github.com/owner/repo", "https://github.com/owner/repo/commit/abc", "View on GitHub"],
    ["ssh://git@github.com/owner/Repo.GIT", "https://github.com/owner/Repo/commit/abc", "View on GitHub"],
    ["github.com:owner/repo/extra", "https://github.com/owner/repo/commit/abc", "View on GitHub"],
    ["https://github.com/owner", null, null],
    ["git@git.example.com:owner/repo.git", null, null],
    ["/srv/git/repo.git", null, null],
    ["", null, null],
  ])("%s", (remote, url, label) => {
    const link = commitWebLink(remote, "abc");
    expect(link?.url ?? null).toBe(url);
    expect(link?.label ?? null).toBe(label);
  });
});
