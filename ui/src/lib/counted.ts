// A device request with its progress shown in the running indicator: the bar counts the
// telegrams the service reports done, and the indicator's cancel asks the service to stop
// before the next telegram (a plain abort of the call only when the service does not know the
// request).

import type { Signal } from '@preact/signals';
import { ApiError } from './api';
import { newProgressId, progressBar, ProgressWatch, type ProgressSource, type WatchOptions } from './progress';

export interface Steps {
  name: string;  // text key of the bar's accessible name
  bar: { value: number; max: number } | null;  // null: not known yet
}

interface Running {
  label: string;
  cancel?: () => void;
  steps?: Steps;
}

function isPartial(body: unknown): boolean {
  return !!body && typeof body === 'object' && (body as { partial?: unknown }).partial === true;
}

export async function counted<T, B extends Running>(
  source: ProgressSource,
  busy: Signal<B | null>,
  name: string,
  request: (progressId: string) => Promise<T>,
  options: WatchOptions & { id?: string } = {},
): Promise<T> {
  const label = busy.peek()?.label;
  const ours = () => {
    const now = busy.peek();
    return now && now.label === label ? now : null;
  };
  const watch = new ProgressWatch(source, options.id ?? newProgressId(), (state) => {
    const now = ours();
    if (now) busy.value = { ...now, steps: { name, bar: progressBar(state) } };
  }, options);
  let cancelRequested = false;
  const first = ours();
  if (first) {
    const abort = first.cancel;
    busy.value = {
      ...first,
      steps: { name, bar: null },
      cancel: () => {
        cancelRequested = true;
        void watch.cancel().then((known) => {
          if (!known) abort?.();
        });
      },
    };
  }
  try {
    return await request(watch.id);
  } catch (e) {
    // Stopped by the user before anything was written: a cancel, with the service's words.
    if (cancelRequested && e instanceof ApiError && e.kind === 'http' && e.status === 400 && !isPartial(e.body))
      throw new ApiError('aborted', 0, e.message, e.body);
    throw e;
  } finally {
    watch.stop();
  }
}
