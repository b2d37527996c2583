import { useEffect, useLayoutEffect, useRef } from 'react';
import { listen } from './channel';

/**
 * Keeps a subscription to a native event while the component is shown (and renews it when
 * `deps` change). The subscription ends as soon as its subscribing has completed, and an event
 * that still arrives after that is not handled.
 */
export function useNativeEvent<T>(event: string, handler: (payload: T) => void, deps: unknown[] = []) {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let active = true;
    const subscription = listen<T>(event, (payload) => {
      if (active) latest.current(payload);
    });
    subscription.catch((failure) => console.error(failure));
    return () => {
      active = false;
      subscription.then((unlisten) => unlisten(), () => {});
    };
  }, [event, ...deps]);
}
