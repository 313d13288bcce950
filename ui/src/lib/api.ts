// The one client of the REST service: bearer token on every call, the common error body
// {"status_code", "message"} turned into ApiError, a 401 reported in one place, and
// cancellation through AbortSignal.

import type { Field, Port, Tool } from './types';
import { parseIdentity, type Identity } from './identify';
import { parseComparison, parseEventPage, type Comparison, type EventPage } from './history';

export type ErrorKind = 'http' | 'network' | 'aborted';

export class ApiError extends Error {
  constructor(
    readonly kind: ErrorKind,
    readonly status: number,
    message: string,
    // A 400 answer to a field list: the body as sent (one entry per posted field).
    readonly body?: unknown,
  ) {
    super(message);
    this.name = 'ApiError';
  }

  // A busy port; a 409 that lists conflicts is a refused stale write instead.
  get portBusy(): boolean {
    return this.status === 409 && !hasConflicts(this.body);
  }

  // The serial line did not answer in time.
  get timedOut(): boolean {
    return /Could not read from COM-port/i.test(this.message);
  }
}

function hasConflicts(body: unknown): boolean {
  return !!body && typeof body === 'object' && Array.isArray((body as { conflicts?: unknown }).conflicts);
}

// The header of a read or write answer that carries the device's configuration change counter
// (command 0); a service that sends it also takes "expected_value" in a posted record.
export const CHANGE_COUNT_HEADER = 'X-Config-Change-Count';

// A field list from the device with the change counter the answer reported.
export interface DeviceList {
  fields: Field[];
  changeCount?: number;
}

export function changeCountOf(headers: Headers): number | undefined {
  const text = headers.get(CHANGE_COUNT_HEADER);
  if (text === null || !/^\s*\d+\s*$/.test(text)) return undefined;
  return Number(text);
}

export interface Login {
  token: string;
  expiry: string;
  // "engineer" or "viewer" (a viewer may not write, restore, reset or load).
  role?: string;
}

export interface Download {
  filename: string;
  blob: Blob;
}

// The upload's progress, 0 to 1.
export type Progress = (fraction: number) => void;

// The part of XMLHttpRequest an upload needs (an upload is the one call fetch cannot report
// progress for).
export interface UploadRequest {
  open(method: string, url: string): void;
  setRequestHeader(name: string, value: string): void;
  send(body: FormData): void;
  abort(): void;
  readonly status: number;
  readonly responseText: string;
  upload: { onprogress: ((e: { loaded: number; total: number; lengthComputable: boolean }) => void) | null };
  onload: (() => void) | null;
  onerror: (() => void) | null;
  onabort: (() => void) | null;
}

export interface ApiOptions {
  base: string;  // "http://localhost:8000/"
  token: () => string | null;
  language: () => string;
  // Called once for every 401 of a call that carried a token.
  onUnauthorized?: (error: ApiError) => void;
  fetch?: typeof fetch;
  upload?: () => UploadRequest;
}

const FILENAME = /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i;

function messageOf(body: unknown, fallback: string): string {
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const b = body as Record<string, unknown>;
    if (typeof b.message === 'string') return b.message;
    if (Array.isArray(b.message)) return fallback;
    if (typeof b.detail === 'string') return b.detail;
    const first = Object.values(b)[0];
    if (typeof first === 'string') return first;
  }
  return fallback;
}

export class Api {
  private readonly fetchImpl: typeof fetch;

  constructor(private readonly options: ApiOptions) {
    this.fetchImpl = options.fetch ?? ((...args) => fetch(...args));
  }

  private url(path: string, query?: Record<string, string>): string {
    const url = new URL(path, this.options.base);
    for (const [k, v] of Object.entries(query ?? {})) url.searchParams.set(k, v);
    return url.toString();
  }

  private headers(extra: Record<string, string> = {}, auth = true): Record<string, string> {
    const headers: Record<string, string> = { Accept: 'application/json', 'Accept-Language': this.options.language(), ...extra };
    const token = this.options.token();
    if (auth && token) headers.Authorization = `Bearer ${token}`;
    return headers;
  }

  private async failure(response: Response, authenticated: boolean): Promise<ApiError> {
    let body: unknown;
    const text = await response.text().catch(() => '');
    try {
      body = text ? JSON.parse(text) : undefined;
    } catch {
      body = undefined;
    }
    const error = new ApiError('http', response.status, messageOf(body, text || response.statusText || String(response.status)), body);
    if (response.status === 401 && authenticated) this.options.onUnauthorized?.(error);
    return error;
  }

  private async send(method: string, path: string, init: { query?: Record<string, string>; body?: unknown; signal?: AbortSignal; headers?: Record<string, string>; auth?: boolean } = {}): Promise<Response> {
    const auth = init.auth !== false;
    const headers = init.body === undefined ? this.headers(init.headers, auth) : this.headers({ 'Content-Type': 'application/json', ...init.headers }, auth);
    let response: Response;
    try {
      response = await this.fetchImpl(this.url(path, init.query), {
        method,
        headers,
        body: init.body === undefined ? undefined : JSON.stringify(init.body),
        signal: init.signal,
      });
    } catch (e) {
      if (init.signal?.aborted) throw new ApiError('aborted', 0, 'aborted');
      throw new ApiError('network', 0, e instanceof Error ? e.message : String(e));
    }
    if (!response.ok) throw await this.failure(response, auth && this.options.token() !== null);
    return response;
  }

  private async json<T>(method: string, path: string, init: Parameters<Api['send']>[2] = {}): Promise<T> {
    const response = await this.send(method, path, init);
    return (response.status === 204 ? undefined : await response.json()) as T;
  }

  // HTTP Basic with the account's name and password; the answer carries the token.
  async login(username: string, password: string): Promise<Login> {
    const bytes = new TextEncoder().encode(`${username}:${password}`);
    const basic = btoa(String.fromCharCode(...bytes));
    return this.json<Login>('POST', 'login/', { headers: { Authorization: `Basic ${basic}` }, auth: false });
  }

  async logout(): Promise<void> {
    await this.send('POST', 'logout/');
  }

  // The tab goes away (closed, or reloaded: the page cannot tell): the token as the body of a
  // beacon, which carries no header. The service ends the token after a short grace unless the
  // reloaded page uses it again. False when there is no token or the browser kept the beacon.
  sayClosing(beacon: (url: string, data: Blob) => boolean = (url, data) => navigator.sendBeacon(url, data)): boolean {
    const token = this.options.token();
    if (!token) return false;
    return beacon(this.url('logout/closing/'), new Blob([token], { type: 'text/plain' }));
  }

  translation(namespace: string, locale: string): Promise<Record<string, unknown>> {
    return this.json('GET', `locale/${encodeURIComponent(namespace)}/${encodeURIComponent(locale)}`, { auth: false });
  }

  tools(): Promise<Tool[]> {
    return this.json('GET', 'api/tools/');
  }

  async devices(tool: number): Promise<string[]> {
    const list = await this.json<{ name: string }[]>('GET', `api/tools/${tool}/devices/`);
    return list.map((d) => d.name);
  }

  ports(): Promise<Port[]> {
    return this.json('GET', 'api/ports/');
  }

  // Which device answers on a port (commands 0, 13 and 16 only).
  async identify(port: string, signal?: AbortSignal): Promise<Identity> {
    const body = await this.json<unknown>('GET', 'api/ports/identify/', { query: { port }, signal });
    const identity = parseIdentity(body);
    if (!identity) throw new ApiError('http', 500, 'The identification answer has another shape', body);
    return identity;
  }

  private device(tool: number, device: string, rest = ''): string {
    return `api/tools/${tool}/devices/${encodeURIComponent(device)}/${rest}`;
  }

  defaults(tool: number, device: string, signal?: AbortSignal): Promise<Field[]> {
    return this.json('GET', this.device(tool, device), { signal });
  }

  read(tool: number, device: string, port: string, signal?: AbortSignal): Promise<Field[]> {
    return this.json('GET', this.device(tool, device, 'read/'), { query: { port }, signal });
  }

  write(tool: number, device: string, port: string, fields: Field[], signal?: AbortSignal): Promise<Field[]> {
    return this.json('POST', this.device(tool, device, 'write/'), { query: { port }, body: fields, signal });
  }

  // How far the device request started with `progress` got, and its cancel.
  progress(id: string, signal?: AbortSignal): Promise<unknown> {
    return this.json('GET', `api/progress/${encodeURIComponent(id)}/`, { signal });
  }

  cancelProgress(id: string): Promise<unknown> {
    return this.json('DELETE', `api/progress/${encodeURIComponent(id)}/`);
  }

  // A read with the change counter of the answer; `progress`: the ID its progress is asked by.
  async readDevice(tool: number, device: string, port: string, signal?: AbortSignal, progress?: string): Promise<DeviceList> {
    const query: Record<string, string> = progress ? { port, progress } : { port };
    const response = await this.send('GET', this.device(tool, device, 'read/'), { query, signal });
    return { fields: (await response.json()) as Field[], changeCount: changeCountOf(response.headers) };
  }

  // A write with the change counter of its read-back. `progress`: the ID under which the service
  // counts its telegrams; `version`: the history's configuration that the write puts back
  // (recorded as a restore).
  async writeDevice(tool: number, device: string, port: string, fields: Field[], signal?: AbortSignal, progress?: string, version?: string): Promise<DeviceList> {
    const query: Record<string, string> = { port };
    if (progress) query.progress = progress;
    if (version) query.history_version = version;
    const response = await this.send('POST', this.device(tool, device, 'write/'), { query, body: fields, signal });
    return { fields: (await response.json()) as Field[], changeCount: changeCountOf(response.headers) };
  }

  measurements(tool: number, device: string, port: string, signal?: AbortSignal): Promise<Field[]> {
    return this.json('GET', this.device(tool, device, 'measurements/'), { query: { port }, signal });
  }

  // The names of the device's reset telegrams.
  resets(tool: number, device: string): Promise<string[]> {
    return this.json('GET', this.device(tool, device, 'reset/'));
  }

  async reset(tool: number, device: string, telegram: string, port: string, signal?: AbortSignal): Promise<void> {
    await this.send('PUT', this.device(tool, device, `reset/${encodeURIComponent(telegram)}/`), { query: { port }, signal });
  }

  helpIdentifiers(tool: number, device: string): Promise<string[]> {
    return this.json('GET', this.device(tool, device, 'help/'));
  }

  async helpPage(tool: number, device: string, identifier: string, locale: string, signal?: AbortSignal): Promise<string> {
    const response = await this.send('GET', this.device(tool, device, `help/${encodeURIComponent(identifier)}/`), {
      query: { locale },
      signal,
      headers: { Accept: 'text/html' },
    });
    return response.text();
  }

  // The configuration file of a field list, with the name the service gives it.
  async save(tool: number, device: string, fields: Field[], signal?: AbortSignal): Promise<Download> {
    const response = await this.send('POST', this.device(tool, device, 'save/'), { body: fields, signal });
    const disposition = response.headers.get('Content-Disposition') ?? '';
    const filename = FILENAME.exec(disposition)?.[1]?.trim() || `${device}-config.xml`;
    return { filename, blob: await response.blob() };
  }

  // --- the configuration history ---

  // One page (from 1) of a device's events, newest first.
  async historyEvents(uniqueId: string, page: number, pageSize: number, signal?: AbortSignal): Promise<EventPage> {
    const body = await this.json<unknown>('GET', `api/history/devices/${encodeURIComponent(uniqueId)}/events/`, {
      query: { page: String(page), page_size: String(pageSize) }, signal,
    });
    const parsed = parseEventPage(body);
    if (!parsed) throw new ApiError('http', 500, 'The history answer has another shape', body);
    return parsed;
  }

  // A configuration of the history as the form's field list.
  historyConfiguration(hash: string, signal?: AbortSignal): Promise<Field[]> {
    return this.json('GET', `api/history/configurations/${encodeURIComponent(hash)}/`, { signal });
  }

  // The fields in which two configurations differ, by the form's groups.
  async historyCompare(first: string, second: string, signal?: AbortSignal): Promise<Comparison> {
    const body = await this.json<unknown>('GET', `api/history/compare/${encodeURIComponent(first)}/${encodeURIComponent(second)}/`, { signal });
    const parsed = parseComparison(body);
    if (!parsed) throw new ApiError('http', 500, 'The comparison answer has another shape', body);
    return parsed;
  }

  // A configuration's file, named after the event that saw it.
  async historyFile(hash: string, event: string, signal?: AbortSignal): Promise<Download> {
    const response = await this.send('GET', `api/history/configurations/${encodeURIComponent(hash)}/file/`, { query: { event }, signal });
    const disposition = response.headers.get('Content-Disposition') ?? '';
    const filename = FILENAME.exec(disposition)?.[1]?.trim() || `${hash.slice(0, 12)}.xml`;
    return { filename, blob: await response.blob() };
  }

  // A configuration file or project sent as multipart form; the field list it holds.
  load(tool: number, device: string, file: File, onProgress?: Progress, signal?: AbortSignal): Promise<Field[]> {
    const make = this.options.upload ?? (() => new XMLHttpRequest() as unknown as UploadRequest);
    const xhr = make();
    return new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(new ApiError('aborted', 0, 'aborted'));
      const abort = () => xhr.abort();
      signal?.addEventListener('abort', abort, { once: true });
      const done = () => signal?.removeEventListener('abort', abort);
      xhr.open('POST', this.url(this.device(tool, device, 'load/')));
      for (const [k, v] of Object.entries(this.headers())) xhr.setRequestHeader(k, v);
      xhr.upload.onprogress = (e) => {
        if (e.lengthComputable && e.total > 0) onProgress?.(e.loaded / e.total);
      };
      xhr.onload = () => {
        done();
        let body: unknown;
        try {
          body = xhr.responseText ? JSON.parse(xhr.responseText) : undefined;
        } catch {
          body = undefined;
        }
        if (xhr.status >= 200 && xhr.status < 300) return resolve(body as Field[]);
        const error = new ApiError('http', xhr.status, messageOf(body, xhr.responseText || String(xhr.status)), body);
        if (xhr.status === 401) this.options.onUnauthorized?.(error);
        reject(error);
      };
      xhr.onerror = () => {
        done();
        reject(new ApiError('network', 0, 'network error'));
      };
      xhr.onabort = () => {
        done();
        reject(new ApiError('aborted', 0, 'aborted'));
      };
      const form = new FormData();
      form.append('file', file, file.name);
      xhr.send(form);
    });
  }
}

// The address of the REST service, as the listener that served the page tells it.
export async function discoverApiBase(fetchImpl: typeof fetch = fetch, origin = location.origin): Promise<string> {
  // index.html preloads it, so that it arrives beside the scripts.
  const response = await fetchImpl(new URL('config.json', origin + '/').toString());
  if (!response.ok) throw new ApiError('http', response.status, `config.json: ${response.status}`);
  const config = (await response.json()) as { api?: unknown };
  if (typeof config.api !== 'string') throw new ApiError('http', 500, 'config.json names no "api" address');
  return config.api.endsWith('/') ? config.api : `${config.api}/`;
}
