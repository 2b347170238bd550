// Heavy views load on first use and draw nothing while they load. They do not suspend: React
// holds back content revealed after a Suspense fallback by up to 300 ms, which a view whose
// code arrives in a few milliseconds would wait out on every first open.
import { useEffect, useReducer, type ComponentProps, type ComponentType, type JSX } from "react";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export interface LazyView<C extends ComponentType<any>> {
  (props: ComponentProps<C>): JSX.Element | null;
  // Starts loading the view's code ahead of its first use.
  preload(): Promise<void>;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyView<C extends ComponentType<any>>(load: () => Promise<{ default: C }>): LazyView<C> {
  let View: C | null = null;
  let failure: { error: unknown } | null = null;
  let pending: Promise<void> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (m) => void (View = m.default),
      (error: unknown) => void (failure = { error }),
    ));
  function LazyView(props: ComponentProps<C>) {
    const [, loaded] = useReducer((n: number) => n + 1, 0);
    useEffect(() => {
      if (!View && !failure) void preload().then(loaded);
    }, []);
    // A view that cannot load fails where it is drawn, for the nearest error boundary.
    if (failure) throw failure.error;
    return View ? <View {...props} /> : null;
  }
  LazyView.preload = preload;
  return LazyView;
}
