// The progress of a read or write as the service counts it: the request carries an ID of the
// page's choice, and while it runs the page asks how many telegrams are done out of all. A
// cancel asks the service to stop before the next telegram, so that a write cancelled before
// its first write telegram writes nothing.

export type ProgressStage = 'waiting' | 'reading' | 'writing' | 'reading back' | 'finished';

export interface ProgressState {
  stage: ProgressStage;
  done: number;
  total: number;
  cancelled: boolean;
}

const STAGES: readonly ProgressStage[] = ['waiting', 'reading', 'writing', 'reading back', 'finished'];

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : null;
}

// The answer of api/progress/ID/, or null for another shape.
export function parseProgress(body: unknown): ProgressState | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  const done = count(b.done);
  const total = count(b.total);
  if (done === null || total === null || !STAGES.includes(b.stage as ProgressStage)) return null;
  return { stage: b.stage as ProgressStage, done, total: Math.max(total, done), cancelled: b.cancelled === true };
}

// 128 random bits as 32 hex digits: an ID that nobody guesses (the service also keeps each
// user's IDs to that user).
export function newProgressId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

// What the progress bar shows: telegrams done out of all. Before the service has answered, or
// while the request waits for its port, nothing is known yet (an indeterminate bar).
export function progressBar(state: ProgressState | null): { value: number; max: number } | null {
  if (!state || state.total === 0) return null;
  return { value: Math.min(state.done, state.total), max: state.total };
}

export interface ProgressSource {
  progress(id: string, signal?: AbortSignal): Promise<unknown>;
  cancelProgress(id: string): Promise<unknown>;
}

export interface WatchOptions {
  // Time between two questions, in ms.
  interval?: number;
  wait?: (ms: number, signal: AbortSignal) => Promise<void>;
}

function defaultWait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
  });
}

// Asks the service for the progress of request `id` until `stop()` or until the request has
// finished; each answer goes to `onState`. A question that fails (the request not on the board
// yet, a network hiccup) is asked again at the next turn.
export class ProgressWatch {
  private readonly controller = new AbortController();
  private cancelSent = false;
  readonly finished: Promise<void>;

  constructor(
    private readonly source: ProgressSource,
    readonly id: string,
    private readonly onState: (state: ProgressState) => void,
    options: WatchOptions = {},
  ) {
    const interval = options.interval ?? 250;
    const wait = options.wait ?? defaultWait;
    this.finished = (async () => {
      const signal = this.controller.signal;
      while (!signal.aborted) {
        await wait(interval, signal);
        if (signal.aborted) break;
        let state: ProgressState | null = null;
        try {
          state = parseProgress(await this.source.progress(this.id, signal));
        } catch {
          state = null;
        }
        if (signal.aborted) break;
        if (state) {
          this.onState(state);
          if (state.stage === 'finished') break;
        }
      }
    })();
  }

  // The request's answer has come: no more questions.
  stop(): void {
    this.controller.abort();
  }

  // Asks the service to stop the request before its next telegram (once). False when the
  // service does not know the request (it has ended, or it did not come with this ID).
  async cancel(): Promise<boolean> {
    if (this.cancelSent) return true;
    this.cancelSent = true;
    try {
      await this.source.cancelProgress(this.id);
      return true;
    } catch {
      return false;
    }
  }
}
