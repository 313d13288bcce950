import { describe, expect, it, vi } from 'vitest';
import { Api, ApiError, discoverApiBase, type UploadRequest } from '../src/lib/api';

type Call = { url: string; init: RequestInit };

function fakeFetch(...answers: (Response | Error)[]) {
  const calls: Call[] = [];
  const impl = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    calls.push({ url: String(url), init: init ?? {} });
    const next = answers.shift();
    if (!next) throw new Error('no answer');
    if (next instanceof Error) throw next;
    return next;
  });
  return { impl: impl as unknown as typeof fetch, calls };
}

const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });

function api(fetchImpl: typeof fetch, extra: Partial<ConstructorParameters<typeof Api>[0]> = {}) {
  return new Api({ base: 'http://localhost:8000/', token: () => 'tok', language: () => 'de', fetch: fetchImpl, ...extra });
}

const header = (c: Call, name: string) => (c.init.headers as Record<string, string>)[name];

describe('the API client', () => {
  it('sends the token and the chosen language, and the port as query parameter', async () => {
    const f = fakeFetch(json([]));
    await api(f.impl).read(100, 'sigo_ta', '/tmp/velmora sigo');
    expect(f.calls[0].url).toBe('http://localhost:8000/api/tools/100/devices/sigo_ta/read/?port=%2Ftmp%2Fvelmora+sigo');
    expect(header(f.calls[0], 'Authorization')).toBe('Bearer tok');
    expect(header(f.calls[0], 'Accept-Language')).toBe('de');
  });

  it('logs in with HTTP Basic, UTF-8 names included, and no bearer token', async () => {
    const f = fakeFetch(json({ token: 't', expiry: 'x' }));
    expect(await api(f.impl).login('jürgen', 'pw:1')).toEqual({ token: 't', expiry: 'x' });
    expect(f.calls[0].url).toBe('http://localhost:8000/login/');
    const basic = header(f.calls[0], 'Authorization');
    const decoded = new TextDecoder().decode(Uint8Array.from(atob(basic.slice(6)), (c) => c.charCodeAt(0)));
    expect(decoded).toBe('jürgen:pw:1');
  });

  it('says the tab is closing by a beacon whose body is the token, and sends none without a token', async () => {
    const sent: { url: string; data: Blob }[] = [];
    const beacon = (url: string, data: Blob) => (sent.push({ url, data }), true);
    expect(api(fakeFetch().impl).sayClosing(beacon)).toBe(true);
    expect(sent[0].url).toBe('http://localhost:8000/logout/closing/');
    expect(sent[0].data.type).toBe('text/plain');
    expect(await sent[0].data.text()).toBe('tok');
    expect(api(fakeFetch().impl, { token: () => null }).sayClosing(beacon)).toBe(false);
    expect(sent).toHaveLength(1);
  });

  it('turns the common error body into ApiError with its message', async () => {
    const f = fakeFetch(json({ status_code: 409, message: 'Port is busy' }, 409));
    const error = await api(f.impl).read(100, 'zr', 'p').catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 409, message: 'Port is busy', portBusy: true });
  });

  it('tells a stale write (a 409 with conflicts) from a busy port', async () => {
    const body = { status_code: 409, message: 'The device has changed since it was read', conflicts: [] };
    const f = fakeFetch(json(body, 409));
    const error = await api(f.impl).writeDevice(100, 'zr', 'p', []).catch((e) => e);
    expect(error).toMatchObject({ status: 409, portBusy: false, body });
  });

  it.each([
    ['7', 7],
    [' 12 ', 12],
    ['x', undefined],
    [null, undefined],
  ])('reads the change counter %j of a read answer as %j', async (value, expected) => {
    const f = fakeFetch(json([], 200, value === null ? {} : { 'X-Config-Change-Count': value }));
    expect(await api(f.impl).readDevice(100, 'zr', 'p')).toEqual({ fields: [], changeCount: expected });
  });

  it('recognises a device time-out', async () => {
    const f = fakeFetch(json({ status_code: 400, message: 'Could not read from COM-port.' }, 400));
    expect(await api(f.impl).measurements(100, 'zr', 'p').catch((e) => e.timedOut)).toBe(true);
  });

  it('keeps a refused field list as the error body', async () => {
    const body = [{}, { tag: [' datatype does not match'] }];
    const f = fakeFetch(json(body, 400));
    const error = await api(f.impl).write(100, 'zr', 'p', []).catch((e) => e);
    expect(error.body).toEqual(body);
  });

  it('reports a 401 of a call with a token in one place', async () => {
    const onUnauthorized = vi.fn();
    const f = fakeFetch(json({ status_code: 401, message: 'Invalid token.' }, 401));
    await api(f.impl, { onUnauthorized }).tools().catch(() => undefined);
    expect(onUnauthorized).toHaveBeenCalledOnce();
  });

  it('does not take a refused log-in for an expired session', async () => {
    const onUnauthorized = vi.fn();
    const f = fakeFetch(json({ status_code: 401, message: 'Invalid username/password.' }, 401));
    await api(f.impl, { onUnauthorized, token: () => null }).login('a', 'b').catch(() => undefined);
    expect(onUnauthorized).not.toHaveBeenCalled();
  });

  it('tells a cancelled request from a lost service', async () => {
    const controller = new AbortController();
    controller.abort();
    const aborted = fakeFetch(new DOMException('aborted', 'AbortError'));
    expect(await api(aborted.impl).read(100, 'zr', 'p', controller.signal).catch((e) => e.kind)).toBe('aborted');
    const lost = fakeFetch(new TypeError('Failed to fetch'));
    expect(await api(lost.impl).read(100, 'zr', 'p').catch((e) => e.kind)).toBe('network');
  });

  it('takes a saved file with the name the service gives it', async () => {
    const f = fakeFetch(new Response('<xml/>', { headers: { 'Content-Disposition': 'attachment; filename=zr-01_02_2026-10_00_00-config.xml' } }));
    const file = await api(f.impl).save(100, 'zr', []);
    expect(file.filename).toBe('zr-01_02_2026-10_00_00-config.xml');
    expect(await file.blob.text()).toBe('<xml/>');
  });

  it('finds the service from config.json', async () => {
    const f = fakeFetch(json({ api: 'http://localhost:8123' }));
    expect(await discoverApiBase(f.impl, 'http://localhost:3000')).toBe('http://localhost:8123/');
    expect(f.calls[0].url).toBe('http://localhost:3000/config.json');
  });
});

class FakeUpload implements UploadRequest {
  status = 0;
  responseText = '';
  headers: Record<string, string> = {};
  url = '';
  sent?: FormData;
  upload: UploadRequest['upload'] = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  open(_method: string, url: string) { this.url = url; }
  setRequestHeader(name: string, value: string) { this.headers[name] = value; }
  send(body: FormData) { this.sent = body; }
  abort() { this.onabort?.(); }
  answer(status: number, body: unknown) {
    this.status = status;
    this.responseText = JSON.stringify(body);
    this.onload?.();
  }
}

describe('loading a file', () => {
  const file = new File(['<x/>'], 'relay.rlx');

  it('sends the file as form field "file" and reports its progress', async () => {
    const xhr = new FakeUpload();
    const progress: number[] = [];
    const pending = api(fakeFetch().impl, { upload: () => xhr }).load(100, 'zr', file, (p) => progress.push(p));
    expect(xhr.url).toBe('http://localhost:8000/api/tools/100/devices/zr/load/');
    expect(xhr.headers.Authorization).toBe('Bearer tok');
    expect((xhr.sent!.get('file') as File).name).toBe('relay.rlx');
    xhr.upload.onprogress!({ loaded: 2, total: 4, lengthComputable: true });
    xhr.answer(200, [{ attribute_name: 'mode' }]);
    expect(await pending).toEqual([{ attribute_name: 'mode' }]);
    expect(progress).toEqual([0.5]);
  });

  it('turns a refusal into ApiError and can be cancelled', async () => {
    const refused = new FakeUpload();
    const pending = api(fakeFetch().impl, { upload: () => refused }).load(100, 'zr', file);
    refused.answer(400, { status_code: 400, message: 'Selected device doesn\'t match' });
    await expect(pending).rejects.toMatchObject({ status: 400, message: 'Selected device doesn\'t match' });

    const cancelled = new FakeUpload();
    const controller = new AbortController();
    const running = api(fakeFetch().impl, { upload: () => cancelled }).load(100, 'zr', file, undefined, controller.signal);
    controller.abort();
    await expect(running).rejects.toMatchObject({ kind: 'aborted' });
  });
});

describe('the history calls of the API client', () => {
  const hash = 'c'.repeat(64);
  it.each([
    ['a write of a history version names it', (a: Api) => a.writeDevice(100, 'zr', 'COM3', [], undefined, undefined, hash), json([]),
      `http://localhost:8000/api/tools/100/devices/zr/write/?port=COM3&history_version=${hash}`],
    ['a plain write names none', (a: Api) => a.writeDevice(100, 'zr', 'COM3', []), json([]),
      'http://localhost:8000/api/tools/100/devices/zr/write/?port=COM3'],
    ['a page of events', (a: Api) => a.historyEvents('CA-06-000001', 2, 20), json({ count: 0, page: 2, page_size: 20, results: [] }),
      'http://localhost:8000/api/history/devices/CA-06-000001/events/?page=2&page_size=20'],
    ['a comparison', (a: Api) => a.historyCompare('a', 'b'), json({ first: 'a', second: 'b', model: 'ZR', groups: [] }),
      'http://localhost:8000/api/history/compare/a/b/'],
    ['a configuration\'s file by its event', (a: Api) => a.historyFile(hash, 'e1'), new Response('<x/>', { headers: { 'Content-Disposition': 'attachment; filename=ZR-RELAY7.xml' } }),
      `http://localhost:8000/api/history/configurations/${hash}/file/?event=e1`],
  ])('%s', async (_name, call, answer, url) => {
    const f = fakeFetch(answer);
    await call(api(f.impl));
    expect(f.calls[0].url).toBe(url);
  });

  it('names the downloaded file as the service does, and refuses an answer of another shape', async () => {
    const f = fakeFetch(new Response('<x/>', { headers: { 'Content-Disposition': 'attachment; filename=ZR-RELAY7-2027.xml' } }), json({ results: 'x' }));
    expect((await api(f.impl).historyFile(hash, 'e1')).filename).toBe('ZR-RELAY7-2027.xml');
    await expect(api(f.impl).historyEvents('CA-06-000001', 1, 20)).rejects.toMatchObject({ status: 500 });
  });
});
