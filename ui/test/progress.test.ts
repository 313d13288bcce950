import { describe, expect, it } from 'vitest';
import { signal } from '@preact/signals';
import { Api, ApiError } from '../src/lib/api';
import { counted } from '../src/lib/counted';
import { newProgressId, parseProgress, progressBar, ProgressWatch, type ProgressSource } from '../src/lib/progress';

// A service whose answers to the progress questions are given in turn; each wait resolves at
// once, so the watch asks as fast as the test lets the answers come.
function scripted(answers: (unknown | Error)[]) {
  const asked: string[] = [];
  const cancels: string[] = [];
  const source: ProgressSource = {
    async progress(id) {
      asked.push(id);
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next instanceof Error) throw next;
      return next;
    },
    async cancelProgress(id) {
      cancels.push(id);
      return {};
    },
  };
  return { source, asked, cancels };
}
const now = () => Promise.resolve();
// A turn of the event loop: the test's own timers run in between.
const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const state = (stage: string, done: number, total: number) => ({ id: 'x', stage, done, total, cancelled: false });

describe('the progress of a device request', () => {
  it.each([
    [state('writing', 3, 8), { stage: 'writing', done: 3, total: 8, cancelled: false }],
    // A total below what is done (a model that reads a telegram more) shows the done count.
    [state('reading', 5, 4), { stage: 'reading', done: 5, total: 5, cancelled: false }],
    [{ ...state('finished', 2, 2), cancelled: true }, { stage: 'finished', done: 2, total: 2, cancelled: true }],
    [state('dancing', 1, 2), null],
    [{ stage: 'reading', done: -1, total: 2 }, null],
    [{ stage: 'reading', done: 1.5, total: 2 }, null],
    [[1, 2], null],
    [null, null],
  ])('reads the answer %j', (body, expected) => {
    expect(parseProgress(body)).toEqual(expected);
  });

  it('shows telegrams done out of all, and nothing definite before the total is known', () => {
    expect(progressBar(null)).toBeNull();
    expect(progressBar({ stage: 'waiting', done: 0, total: 0, cancelled: false })).toBeNull();
    expect(progressBar({ stage: 'writing', done: 3, total: 8, cancelled: false })).toEqual({ value: 3, max: 8 });
  });

  it('makes IDs of 32 hex digits from 128 random bits', () => {
    expect(newProgressId((b) => b.fill(0xab))).toBe('ab'.repeat(16));
    const a = newProgressId();
    expect(a).toMatch(/^[0-9a-f]{32}$/);
    expect(newProgressId()).not.toBe(a);
  });

  it('asks until the request has finished, passing over failed questions', async () => {
    const { source, asked } = scripted([new ApiError('http', 404, 'No request with this progress ID'), state('reading', 1, 4),
      state('writing', 2, 5), state('finished', 5, 5)]);
    const seen: number[] = [];
    const watch = new ProgressWatch(source, 'id-1', (s) => seen.push(s.done), { wait: now });
    await watch.finished;
    expect(seen).toEqual([1, 2, 5]);
    expect(asked).toEqual(['id-1', 'id-1', 'id-1', 'id-1']);
  });

  it('stops asking once stopped, and cancels once however often asked to', async () => {
    const { source, asked, cancels } = scripted([state('reading', 1, 4)]);
    let release: () => void = () => undefined;
    const watch = new ProgressWatch(source, 'id-2', () => undefined, {
      wait: () => new Promise<void>((resolve) => (release = resolve)),
    });
    expect(await watch.cancel()).toBe(true);
    expect(await watch.cancel()).toBe(true);
    expect(cancels).toEqual(['id-2']);
    watch.stop();
    release();
    await watch.finished;
    expect(asked).toEqual([]);
  });
});

describe('a counted request in the running indicator', () => {
  interface Busy { label: string; cancel?: () => void; steps?: { name: string; bar: { value: number; max: number } | null } }

  it('carries the ID, names the bar and fills it from the answers, and cancels through the service', async () => {
    const { source, cancels } = scripted([state('reading', 2, 6)]);
    let aborted = false;
    const busy = signal<Busy | null>({ label: 'Writing ...', cancel: () => (aborted = true) });
    let finish: (v: string) => void = () => undefined;
    let usedId = '';
    const running = counted(source, busy, 'progress_write', (id) => {
      usedId = id;
      return new Promise<string>((resolve) => (finish = resolve));
    }, { wait: tick, id: 'given-id-0000000' });
    expect(usedId).toBe('given-id-0000000');
    expect(busy.value?.steps).toEqual({ name: 'progress_write', bar: null });
    await tick();
    await tick();
    expect(busy.value?.steps).toEqual({ name: 'progress_write', bar: { value: 2, max: 6 } });
    busy.value?.cancel?.();
    await tick();
    expect(cancels).toEqual(['given-id-0000000']);
    expect(aborted).toBe(false);  // the answer still comes, and says what the service did
    finish('answer');
    expect(await running).toBe('answer');
  });

  it('turns the answer to a cancel that wrote nothing into a cancel, and keeps a partial write an error', async () => {
    const nothing = new ApiError('http', 400, 'The write was cancelled before anything was written: the device is unchanged',
      { status_code: 400, message: 'The write was cancelled before anything was written: the device is unchanged' });
    const partial = new ApiError('http', 400, 'The write was cancelled', { status_code: 400, message: 'The write was cancelled',
      written: ['A'], not_written: ['B'], partial: true });
    for (const [failure, kind] of [[nothing, 'aborted'], [partial, 'http']] as const) {
      const { source } = scripted([state('reading', 1, 3)]);
      const busy = signal<Busy | null>({ label: 'Writing ...' });
      let fail: (e: unknown) => void = () => undefined;
      const running = counted(source, busy, 'progress_write', () => new Promise((_, reject) => (fail = reject)), { wait: tick });
      busy.value?.cancel?.();
      fail(failure);
      const error = await running.catch((e) => e);
      expect(error).toMatchObject({ kind, message: failure.message });
    }
  });

  it('aborts the call itself when the service does not know the request', async () => {
    const source: ProgressSource = {
      progress: async () => { throw new ApiError('http', 404, 'No request with this progress ID'); },
      cancelProgress: async () => { throw new ApiError('http', 404, 'No request with this progress ID'); },
    };
    let aborted = false;
    const busy = signal<Busy | null>({ label: 'Reading ...', cancel: () => (aborted = true) });
    let end: () => void = () => undefined;
    const running = counted(source, busy, 'progress_read', () => new Promise<void>((resolve) => (end = resolve)), { wait: tick });
    busy.value?.cancel?.();
    await tick();
    expect(aborted).toBe(true);
    end();
    await running;
  });
});

describe('the API client for progress', () => {
  it('sends the progress ID with a read and a write, and asks and cancels by it', async () => {
    const urls: string[] = [];
    const methods: string[] = [];
    const fetchImpl = (async (url: string | URL | Request, init?: RequestInit) => {
      urls.push(String(url));
      methods.push(init?.method ?? 'GET');
      return new Response(JSON.stringify([]), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }) as unknown as typeof fetch;
    const api = new Api({ base: 'http://localhost:8000/', token: () => 'tok', language: () => 'en', fetch: fetchImpl });
    await api.readDevice(100, 'zr', 'p', undefined, 'abc0123456789def');
    await api.writeDevice(100, 'zr', 'p', [], undefined, 'abc0123456789def');
    await api.progress('abc0123456789def');
    await api.cancelProgress('abc0123456789def');
    expect(urls).toEqual([
      'http://localhost:8000/api/tools/100/devices/zr/read/?port=p&progress=abc0123456789def',
      'http://localhost:8000/api/tools/100/devices/zr/write/?port=p&progress=abc0123456789def',
      'http://localhost:8000/api/progress/abc0123456789def/',
      'http://localhost:8000/api/progress/abc0123456789def/',
    ]);
    expect(methods).toEqual(['GET', 'POST', 'GET', 'DELETE']);
  });
});
