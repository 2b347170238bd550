// What end-to-end tests drive of the shared views, under the page's test handle as "views":
// each view is mounted into its own fixed container (no flow of the app reaches most of them
// yet), re-rendered with new props, and removed.
import { useState, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";

import { getOrCreateChat } from "../features/chat/engine/runtime";
import { useChatStore } from "../features/chat/engine/store";
import type { PageMessage } from "../features/chat/engine/store/types";
import { KitActionsProvider } from "../kit/actions/KitActions";
import { appKitActions } from "./kitActions";
import { setClock } from "../platform/clock";
import { addToTestHandle } from "../platform/testHandle";
import { extensionStore } from "../features/extensions";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogTitle,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogTitle,
  Input,
  Switch,
} from "../kit/controls/controls";
import { pasteInto } from "./frame/chatWiring";
import { MarkdownStack, RenderedMarkdownView } from "../features/preview/MarkdownViews";
import { previewSuspension, useAgentBrowser } from "../features/preview";
import * as engine from "../features/terminal/engine";
import { AtmosphereCanvas, atmosphereStats, atmosphereTuning } from "../kit/theme/atmosphere/AtmosphereCanvas";
import { StaticBackdrop } from "../kit/theme/atmosphere/StaticBackdrop";
import { SafeMarkdown } from "../kit/markdown/SafeMarkdown";
import { ChatColumn } from "../features/chat/transcript/ChatColumn";
import { ChatCards, ToolSegment } from "../features/chat/cards/ChatCards";
import { WebSearchCard } from "../features/chat/tool-cards/WebSearchCard";
import { Button } from "../kit/controls/primitives";
import { ResizeHandle } from "../kit/controls/ResizeHandle";

function DialogProbe({ open, onOpenChange }: { open: boolean; onOpenChange?: (open: boolean) => void }) {
  const [isOpen, setOpen] = useState(open);
  return (
    <Dialog open={isOpen} onOpenChange={(v) => (setOpen(v), onOpenChange?.(v))}>
      <DialogContent>
        <DialogTitle>Probe dialog</DialogTitle>
        <DialogDescription>Focus stays here.</DialogDescription>
        <Input data-testid="dialog-input" placeholder="name" />
        <Button data-testid="dialog-ok">OK</Button>
      </DialogContent>
    </Dialog>
  );
}

function ConfirmProbe() {
  return (
    <AlertDialog defaultOpen>
      <AlertDialogContent size="sm">
        <AlertDialogTitle>Delete it?</AlertDialogTitle>
        <AlertDialogCancel>Cancel</AlertDialogCancel>
        <AlertDialogAction>Delete</AlertDialogAction>
      </AlertDialogContent>
    </AlertDialog>
  );
}

function SwitchProbe() {
  const [on, setOn] = useState(false);
  return (
    <label>
      <Switch data-testid="probe-switch" checked={on} onCheckedChange={setOn} /> <span data-testid="probe-switch-state">{on ? "on" : "off"}</span>
    </label>
  );
}

// A 300 px tall handle between two panes, as the side pane has it.
function ResizeProbe() {
  return (
    <div style={{ display: "flex", height: 300, width: 200 }}>
      <div style={{ flex: 1 }} />
      <ResizeHandle />
      <div style={{ flex: 1 }} />
    </div>
  );
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const VIEWS: Record<string, ComponentType<any>> = {
  markdown: SafeMarkdown,
  markdownStack: MarkdownStack,
  renderedMarkdown: RenderedMarkdownView,
  dialog: DialogProbe,
  confirm: ConfirmProbe,
  switch: SwitchProbe,
  atmosphere: AtmosphereCanvas,
  backdrop: StaticBackdrop,
  resizeHandle: ResizeProbe,
  chatColumn: ChatColumn,
  toolCard: ToolSegment,
  chatCards: ChatCards,
  webSearch: WebSearchCard,
};

const mounted = new Map<string, { root: Root; element: HTMLElement; name: string }>();

export function installViewsTestHandle(): void {
  // How long a hidden preview keeps its page: a test shortens it rather than wait half a minute.
  // The agent browser's store: a test sees what its pictures were.
  addToTestHandle("preview", { suspension: previewSuspension, agentBrowser: useAgentBrowser });
  // What the extension registry holds: the ids loaded and the formatters they contribute.
  addToTestHandle("extensions", {
    installedIds: () => [...extensionStore.getState().installed.keys()],
    formatterIds: () => extensionStore.getState().contributions.formatters.map((f) => f.id),
  });
  addToTestHandle("views", {
    mount(id: string, name: string, props: Record<string, unknown> = {}) {
      const View = VIEWS[name];
      if (!View) throw new Error(`no view ${name}`);
      let entry = mounted.get(id);
      if (!entry) {
        const element = document.createElement("div");
        element.setAttribute("data-test-view", id);
        Object.assign(element.style, {
          position: "fixed",
          left: "0",
          top: "0",
          width: "900px",
          height: "600px",
          overflow: "auto",
          zIndex: "40",
          background: "#060613",
        });
        document.body.appendChild(element);
        entry = { root: createRoot(element), element, name };
        mounted.set(id, entry);
      }
      entry.root.render(
        <KitActionsProvider actions={appKitActions}>
          <View {...(props as Record<string, unknown>)} />
        </KitActionsProvider>,
      );
    },
    unmount(id: string) {
      const entry = mounted.get(id);
      entry?.root.unmount();
      entry?.element.remove();
      mounted.delete(id);
    },
    // "Run" of shell blocks goes to this test pane, through the same paste form as the frame's.
    routeRunTo(leafId: string) {
      useChatStore.getState().setLive({ ...useChatStore.getState().live, pasteIntoActivePty: (text: string) => pasteInto(engine.pasteIntoLeaf, leafId, text) });
    },
    atmosphereStats,
    // Off: canvases mounted from now on animate on any renderer (the frame-pacing tests).
    atmosphereGovernor(on: boolean) {
      atmosphereTuning.governor = on;
    },
    // A scripted transcript put into a session's live chat.
    setMessages(id: string, messages: PageMessage[]) {
      getOrCreateChat(id).messages = messages;
    },
    // The page's clock moved ahead (stall checks); 0 brings the system clock back.
    clockAhead(ms: number) {
      setClock(ms ? { now: () => Date.now() + ms } : undefined);
    },
    bench: () => import("../features/chat/bench"),
    transcriptBench: () => import("../features/chat/transcript/transcriptBench"),
    cardsBench: () => import("../features/chat/tool-cards/cardsBench"),
    explorerBench: () => import("../features/explorer/explorerBench"),
    databaseBench: () => import("../features/database/bench"),
    editorBench: () => import("../features/editor/editorBench"),
    lspBench: () => import("../features/editor/lsp/roundTripBench"),
  });
}
