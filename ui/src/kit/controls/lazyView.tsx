// Heavy views load on first use and draw nothing while they load.
import { lazy, Suspense, type ComponentProps, type ComponentType, type JSX } from "react";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyView<C extends ComponentType<any>>(load: () => Promise<{ default: C }>): (props: ComponentProps<C>) => JSX.Element {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const Lazy = lazy(load) as unknown as ComponentType<any>;
  return function LazyView(props: ComponentProps<C>) {
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  };
}
