// The About page: the app's version and build, and the app-update panel.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { Button } from "../../../kit/controls/primitives";
import { APP_VERSION } from "../../../platform/appVersion";
import { app, os } from "../../../platform/host";
import { aboutButton, buildLine, statusLine, useUpdater } from "../../updates";
import { PageFrame, Row, Section } from "../blocks";

function BuildFacts() {
  const [version, setVersion] = useState<string | null>(null);
  const [build, setBuild] = useState("");
  useEffect(() => {
    let live = true;
    app.getVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion(APP_VERSION),
    );
    Promise.all([os.platform(), os.arch()]).then(
      ([platform, arch]) => live && setBuild(buildLine(platform, arch)),
      () => live && setBuild(""),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="tv-settings-row" data-about-build>
      <div className="tv-settings-row-text">
        <div className="tv-settings-row-title" data-about-version>
          {version === null ? "" : `Torvanel v${version}`}
        </div>
        <div className="tv-settings-row-description">{build}</div>
      </div>
    </div>
  );
}

export function AboutPage() {
  const status = useStore(useUpdater, (s) => s.status);
  const pending = useStore(useUpdater, (s) => s.pending);
  const button = aboutButton(status, pending);
  useEffect(() => void useUpdater.getState().check(), []);
  const run = () => (button.run === "reopen" ? useUpdater.getState().reopen() : void useUpdater.getState().check(true));
  return (
    <PageFrame title="About">
      <BuildFacts />
      <Section title="App Updates">
        <Row
          rowKey="updates"
          title={<span data-update-status>{statusLine(status)}</span>}
          control={
            <Button variant="outline" data-update-button disabled={button.disabled} onClick={run}>
              {button.label}
            </Button>
          }
        />
      </Section>
    </PageFrame>
  );
}
