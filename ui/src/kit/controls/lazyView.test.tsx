// @vitest-environment happy-dom
import { act, Component, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";

import { lazyView } from "./lazyView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function mount(node: ReactNode) {
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(node));
  return { host, root };
}

test("a view draws nothing until its code is there, then itself; once loaded it draws at once", async () => {
  let loads = 0;
  let arrive!: () => void;
  const View = lazyView(() => {
    loads += 1;
    return new Promise<{ default: (p: { text: string }) => ReactNode }>((resolve) => (arrive = () => resolve({ default: ({ text }) => <b>{text}</b> })));
  });
  const first = mount(<View text="one" />);
  expect(first.host.innerHTML).toBe("");
  await act(async () => arrive());
  expect(first.host.innerHTML).toBe("<b>one</b>");
  // Drawn in the very first render of a later mount, with no empty frame in between.
  const second = document.createElement("div");
  const root = createRoot(second);
  act(() => root.render(<View text="two" />));
  expect(second.innerHTML).toBe("<b>two</b>");
  expect(loads).toBe(1);
});

test("preload fetches the code once, before any mount", async () => {
  let loads = 0;
  const View = lazyView(async () => (loads++, { default: () => <i>x</i> }));
  await Promise.all([View.preload(), View.preload()]);
  expect(mount(<View />).host.innerHTML).toBe("<i>x</i>");
  expect(loads).toBe(1);
});

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: String(error) };
  }
  render() {
    return this.state.error ?? this.props.children;
  }
}

test("code that cannot load fails where the view is drawn, for the error boundary", async () => {
  const View = lazyView(() => Promise.reject(new Error("chunk gone")));
  const quiet = console.error;
  console.error = () => {};
  try {
    const { host } = mount(
      <Boundary>
        <View />
      </Boundary>,
    );
    await act(async () => {
      await View.preload();
    });
    expect(host.textContent).toBe("Error: chunk gone");
  } finally {
    console.error = quiet;
  }
});
