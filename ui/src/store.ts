// The page's state and actions. Components render these signals and call these actions; the
// rules, the form model and the checks are the pure modules in lib/.

import { batch, computed, effect, signal } from '@preact/signals';
import { Api, ApiError } from './lib/api';
import {
  buildGroups, changeList, changesAgainst, changesToSend, conflictsOf, displayText, expectedFromConflicts, fieldErrorsByIndex,
  fieldsToPost, fieldsToSend, initialValues, partialOf, shownMeasurements, sourceValue, userChanges, valuesByKey, type Change,
  type Conflict, type PartialWrite,
} from './lib/form';
import { decodeKept, encodeKept, isDeviceRead, type KeptForm, type Source } from './lib/source';
import { firstAnswering, type Identity } from './lib/identify';
import { evaluateRules, TargetIndex } from './lib/rules';
import type { Field, Port, Tool, Value } from './lib/types';
import { fieldKey, isEmpty, NUMERIC_TYPES } from './lib/types';
import { checkForm, type Problem } from './lib/validation';
import { counted, type Steps } from './lib/counted';
import { reportedProblem } from './lib/reported';
import { t, text } from './i18n';
import { HistoryState } from './historyState';

const TOKEN_KEY = 'velmora.token';
// The form with the user's changes, kept for a reload of the tab and a new log-in.
const FORM_KEY = 'velmora.form';
// The account of the session and its role, for the report and for what the page offers.
const ACCOUNT_KEY = 'velmora.account';
const KEEP_DELAY_MS = 250;
const POLL_MS = 1000;
const HISTORY = 120;  // seconds of the live chart

export interface Busy {
  label: string;
  cancel?: () => void;
  progress?: number;  // 0..1 for uploads
  // A read or write that the service counts: the bar's name and its telegrams done out of all.
  steps?: Steps;
}

// `key` and `params`: a text of the page itself, shown again in the language switched to.
export interface Notice {
  kind: 'error' | 'info';
  text: string;
  key?: string;
  params?: Record<string, unknown>;
}

// `held`: what the device holds, read just before the dialog; without it the changes are
// those against the device's own read that the form shows. `partial`: the form is this
// device's own read, and the write posts only the changes.
// `discard`: an action that replaces a form with changes waits for the user's word.
// `conflict`: the device was changed by someone else since the form's read.
export type Confirm =
  | { kind: 'write'; held?: ReadonlyMap<string, Value | undefined>; partial: boolean }
  | { kind: 'reset'; telegram: string; label: string }
  | { kind: 'discard'; count: number; proceed: () => void; keep?: () => void }
  | { kind: 'conflict'; conflicts: Conflict[] };

export interface Help {
  title: string;
  html: string | null;
  error?: string;
}

export interface Series {
  key: string;
  label: string;
  unit?: string;
  values: (number | null)[];
}

// A text of the page by its key, or undefined when it has none.
function namedText(key: string): string | undefined {
  const said = text(key, '\u0000');
  return said === '\u0000' ? undefined : said;
}

export class Store {
  readonly token = signal<string | null>(sessionStorage.getItem(TOKEN_KEY));
  readonly sessionExpired = signal(false);
  readonly account = signal<{ name: string; role: string }>(readAccount());
  // A viewer may read, measure, see the history and save files, but not write, restore, reset
  // or load: the page does not offer those.
  readonly mayChange = computed(() => this.account.value.role !== 'viewer');
  readonly history = new HistoryState(this);

  readonly tools = signal<Tool[]>([]);
  readonly tool = signal<number>(0);
  readonly devices = signal<string[]>([]);
  readonly device = signal<string>('');
  readonly ports = signal<Port[]>([]);
  readonly port = signal<string>('');
  // What answers on each port, as far as identified; the port being identified now.
  readonly identities = signal<Map<string, Identity>>(new Map());
  readonly identifying = signal<string | null>(null);
  readonly helpIds = signal<Set<string>>(new Set());
  readonly resets = signal<string[]>([]);

  readonly fields = signal<Field[]>([]);
  readonly values = signal<Value[]>([]);
  readonly touched = signal<Set<number>>(new Set());
  readonly checkAll = signal(false);
  readonly serverErrors = signal<Map<number, string>>(new Map());

  readonly busy = signal<Busy | null>(null);
  readonly notice = signal<Notice | null>(null);
  // A write that stopped half-way, with the service's message, until the next request.
  readonly partial = signal<(PartialWrite & { message: string }) | null>(null);
  readonly confirm = signal<Confirm | null>(null);
  readonly help = signal<Help | null>(null);

  readonly measuring = signal(false);
  readonly measurements = signal<Field[]>([]);
  readonly times = signal<number[]>([]);
  readonly series = signal<Series[]>([]);
  readonly measuredAt = signal<Date | null>(null);

  // Where the form's values came from; "changed" is the difference from it.
  readonly source = signal<Source | null>(null);

  private index = new TargetIndex([]);
  // Counts the user's edits, so that an answer that arrives after typing can tell.
  private edits = 0;
  private keepTimer: ReturnType<typeof setTimeout> | null = null;
  readonly shown = computed(() => evaluateRules(this.fields.value, this.values.value, this.index));
  readonly groups = computed(() => buildGroups(this.fields.value, this.shown.value));
  readonly problems = computed(() => checkForm(this.fields.value, this.shown.value));
  readonly changes = computed(() => changeList(this.fields.value, this.shown.value));
  // The fields the user changed since the source, in list order.
  readonly edited = computed(() => userChanges(this.fields.value, this.values.value));
  readonly editedSet = computed(() => new Set(this.edited.value));
  readonly measuredShown = computed(() => shownMeasurements(this.measurements.value, namedText));
  readonly measuredGroups = computed(() => buildGroups(this.measurements.value, this.measuredShown.value));

  private measureController: AbortController | null = null;

  constructor(readonly api: Api) {
    // Every change of the form is kept in the tab's session storage, a moment after the last.
    effect(() => {
      void this.values.value;
      void this.source.value;
      void this.port.value;
      this.scheduleKeep();
    });
  }

  // --- the kept form ---------------------------------------------------------------------

  private scheduleKeep(): void {
    if (this.keepTimer !== null) clearTimeout(this.keepTimer);
    this.keepTimer = setTimeout(() => this.keepNow(), KEEP_DELAY_MS);
  }

  // Writes the kept form at once (also when the tab goes away).
  keepNow(): void {
    if (this.keepTimer !== null) clearTimeout(this.keepTimer);
    this.keepTimer = null;
    const source = this.source.peek();
    const fields = this.fields.peek();
    if (!source || fields.length === 0) return;
    const form: KeptForm = { tool: this.tool.peek(), device: this.device.peek(), port: this.port.peek(), source, fields, values: this.values.peek() };
    try {
      sessionStorage.setItem(FORM_KEY, encodeKept(form));
    } catch {
      // A full storage keeps the form in memory only.
    }
  }

  private dropKept(): void {
    if (this.keepTimer !== null) clearTimeout(this.keepTimer);
    this.keepTimer = null;
    sessionStorage.removeItem(FORM_KEY);
  }

  // True while closing the tab would lose changes (the `beforeunload` question).
  hasChanges(): boolean {
    return this.edited.peek().length > 0;
  }

  // --- session ---------------------------------------------------------------------------

  async login(username: string, password: string): Promise<void> {
    const answer = await this.api.login(username, password);
    sessionStorage.setItem(TOKEN_KEY, answer.token);
    const account = { name: username, role: answer.role === 'viewer' ? 'viewer' : 'engineer' };
    sessionStorage.setItem(ACCOUNT_KEY, JSON.stringify(account));
    batch(() => {
      this.account.value = account;
      this.token.value = answer.token;
      this.sessionExpired.value = false;
      this.notice.value = null;
    });
    await this.start();
  }

  // A 401 of a call with a token: back to the log-in, the form kept as it is.
  expired(): void {
    if (this.token.value === null) return;
    this.stopMeasuring();
    sessionStorage.removeItem(TOKEN_KEY);
    batch(() => {
      this.token.value = null;
      this.sessionExpired.value = true;
      this.busy.value = null;
      this.confirm.value = null;
    });
  }

  askLogout(): void {
    this.guard(() => void this.logout());
  }

  async logout(): Promise<void> {
    this.stopMeasuring();
    this.dropKept();
    try {
      await this.api.logout();
    } catch {
      // The token is dropped here in any case.
    }
    sessionStorage.removeItem(TOKEN_KEY);
    sessionStorage.removeItem(ACCOUNT_KEY);
    this.history.close();
    batch(() => {
      this.token.value = null;
      this.sessionExpired.value = false;
      this.fields.value = [];
      this.values.value = [];
      this.source.value = null;
      this.measurements.value = [];
      this.notice.value = null;
      this.help.value = null;
    });
  }

  // After log-in (or a reload with a live token): tools, devices and ports, then the form.
  async start(): Promise<void> {
    await this.run(t('busy'), async () => {
      const tools = await this.api.tools();
      this.tools.value = tools;
      // A reload of the tab finds the form it had, with the user's changes.
      const kept = this.fields.peek().length === 0 ? decodeKept(sessionStorage.getItem(FORM_KEY)) : null;
      if (kept && tools.some((x) => x.id === kept.tool)) this.restore(kept);
      // A form kept over a reload or an expired session stays on its port.
      const keptPort = kept ? kept.port : this.fields.peek().length > 0 ? this.port.peek() : null;
      const tool = tools.some((x) => x.id === this.tool.value) ? this.tool.value : tools[0]?.id ?? 0;
      await this.chooseTool(tool, false);
      await this.refreshPorts();
      // Otherwise the page starts on the first port where a device answers.
      await this.identifyAll();
      if (keptPort && this.ports.peek().some((p) => p.name === keptPort)) this.port.value = keptPort;
      else this.port.value = firstAnswering(this.ports.peek().map((p) => p.name), this.identities.peek());
    });
  }

  private restore(kept: KeptForm): void {
    this.index = new TargetIndex(kept.fields);
    batch(() => {
      this.tool.value = kept.tool;
      this.device.value = kept.device;
      this.port.value = kept.port;
      this.source.value = kept.source;
      this.fields.value = kept.fields;
      this.values.value = kept.values;
      this.touched.value = new Set();
      this.checkAll.value = false;
      this.serverErrors.value = new Map();
    });
  }

  // Runs `proceed` at once for a form without changes, else after the user agreed to discard
  // them ("Keep editing" runs `keep`, which sets a choice list back).
  guard(proceed: () => void, keep?: () => void): void {
    const count = this.edited.peek().length;
    if (count === 0) {
      proceed();
      return;
    }
    this.confirm.value = { kind: 'discard', count, proceed, keep };
  }

  discardAndProceed(): void {
    const c = this.confirm.peek();
    this.confirm.value = null;
    if (c?.kind === 'discard') c.proceed();
  }

  keepEditing(): void {
    const c = this.confirm.peek();
    this.confirm.value = null;
    if (c?.kind === 'discard') c.keep?.();
  }

  askTool(tool: number): void {
    this.guard(() => void this.chooseTool(tool));
  }

  askDevice(device: string): void {
    this.guard(() => void this.chooseDevice(device));
  }

  // Another port: the form stays, but a form read from this port is no longer this device's
  // read; the user's changes go only with the user's word.
  askPort(port: string): void {
    this.guard(() => {
      this.revertAll();
      this.port.value = port;
      // The open history follows the device on the new port.
      void this.identifyPort(port).then(() => this.history.refresh());
    });
  }

  // --- which device is on a port ----------------------------------------------------------

  // Identifies one port; a port that cannot be asked (busy, gone) keeps no identity.
  async identifyPort(port: string): Promise<void> {
    if (!port) return;
    this.identifying.value = port;
    let identity: Identity | null = null;
    try {
      identity = await this.api.identify(port);
    } catch {
      identity = null;
    }
    const next = new Map(this.identities.peek());
    if (identity) next.set(port, identity);
    else next.delete(port);
    batch(() => {
      this.identities.value = next;
      if (this.identifying.peek() === port) this.identifying.value = null;
    });
  }

  private async identifyAll(): Promise<void> {
    const found = new Map<string, Identity>();
    await Promise.all(this.ports.peek().map(async (p) => {
      try {
        found.set(p.name, await this.api.identify(p.name));
      } catch {
        // Not identified: the option shows the port alone.
      }
    }));
    this.identities.value = found;
  }

  // "Scan ports": the port list again, each port identified, side by side.
  scanPorts(): Promise<void> {
    return this.run(t('busy_scan'), async () => {
      await this.refreshPorts();
      await this.identifyAll();
    });
  }

  // "Switch to ...": the device that the port holds, once the user let the changes go.
  switchTo(device: string): void {
    this.askDevice(device);
  }

  // --- choices ---------------------------------------------------------------------------

  async chooseTool(tool: number, wrap = true): Promise<void> {
    const work = async () => {
      this.tool.value = tool;
      const devices = await this.api.devices(tool);
      this.devices.value = devices;
      const device = devices.includes(this.device.value) ? this.device.value : devices[0] ?? '';
      await this.chooseDevice(device, false, this.fields.value.length > 0 && device === this.device.value);
    };
    return wrap ? this.run(t('busy'), work) : work();
  }

  async chooseDevice(device: string, wrap = true, keepForm = false): Promise<void> {
    const work = async () => {
      this.stopMeasuring();
      this.device.value = device;
      this.measurements.value = [];
      this.help.value = null;
      const [helpIds, resets] = await Promise.all([
        this.api.helpIdentifiers(this.tool.value, device).catch(() => [] as string[]),
        this.api.resets(this.tool.value, device).catch(() => [] as string[]),
      ]);
      this.helpIds.value = new Set(helpIds);
      this.resets.value = resets;
      if (!keepForm) this.setFields(await this.api.defaults(this.tool.value, device), { kind: 'defaults' });
    };
    return wrap ? this.run(t('busy'), work) : work();
  }

  async refreshPorts(): Promise<void> {
    const ports = await this.api.ports();
    batch(() => {
      this.ports.value = ports;
      if (!ports.some((p) => p.name === this.port.value)) this.port.value = ports[0]?.name ?? '';
    });
  }

  // --- the form --------------------------------------------------------------------------

  setFields(fields: Field[], source: Source): void {
    this.index = new TargetIndex(fields);
    batch(() => {
      this.source.value = source;
      this.fields.value = fields;
      this.values.value = initialValues(fields);
      this.touched.value = new Set();
      this.checkAll.value = false;
      this.serverErrors.value = new Map();
    });
  }

  setValue(index: number, value: Value): void {
    this.edits++;
    const values = this.values.value.slice();
    values[index] = value;
    batch(() => {
      this.values.value = values;
      if (!this.touched.value.has(index)) this.touched.value = new Set(this.touched.value).add(index);
      if (this.serverErrors.value.has(index)) {
        const errors = new Map(this.serverErrors.value);
        errors.delete(index);
        this.serverErrors.value = errors;
      }
    });
  }

  // The source's value back into a field, or into every field.
  revert(index: number): void {
    this.setValue(index, sourceValue(this.fields.peek()[index]));
  }

  revertAll(): void {
    if (this.edited.peek().length === 0) return;
    this.edits++;
    batch(() => {
      this.values.value = initialValues(this.fields.peek());
      this.serverErrors.value = new Map();
    });
  }

  // A new field list from an answer: taken at once, unless the user typed while it was on its
  // way; then the user says whether it replaces the changes.
  private replaceForm(fields: Field[], source: Source, editsBefore: number, done: () => void): void {
    const take = () => {
      this.setFields(fields, source);
      done();
    };
    if (this.edits !== editsBefore && this.edited.peek().length > 0) this.guard(take);
    else take();
  }

  // The message shown at a field: the service's, else the page's own check once the field was
  // touched or a request was tried.
  problemAt(index: number): string | null {
    const server = this.serverErrors.value.get(index);
    if (server) return server;
    const p: Problem | undefined = this.problems.value.get(index);
    if (!this.checkAll.value && !this.touched.value.has(index)) {
      const field = this.fields.value[index];
      const reported = field ? reportedProblem(field, this.values.value[index], this.source.value, p) : null;
      return reported ? t('error_device_value', { value: String(this.values.value[index]), problem: t(reported.key, reported.params) }) : null;
    }
    return p ? t(p.key, p.params) : null;
  }

  // Marks every bad field; false when there is one (nothing is sent then).
  private formIsValid(): boolean {
    this.checkAll.value = true;
    if (this.problems.value.size === 0) return true;
    this.notice.value = { kind: 'error', text: t('fix_fields'), key: 'fix_fields' };
    focusFirstInvalid();
    return false;
  }

  // --- labels ----------------------------------------------------------------------------

  label(field: Field, name = field.attribute_name): string {
    return text(`tool100:attributes.${name}`, name);
  }

  groupName(id: number): string {
    return text(`tool100:groups.${id}`, String(id));
  }

  choiceLabel(field: Field, value: Value | undefined): string {
    if (isEmpty(value)) return t('empty');
    if (field.var_type === 'boolean') return value === true ? t('yes') : t('no');
    if (field.var_type === 'enum')
      return text(`tool100:choices.${this.device.value}.${field.telegram_name}.${field.attribute_name}.${value}`, String(value));
    return displayText(field, value);
  }

  // "Changed from OLD": the source's value in display form with its unit.
  changedFrom(field: Field, unit: string | undefined): string {
    const old = sourceValue(field);
    const shown = this.choiceLabel(field, old);
    return t('changed_from', { old: unit && !isEmpty(old) ? `${shown} ${unit}` : shown });
  }

  // --- actions ---------------------------------------------------------------------------

  // Runs one request with its running indicator; `cancellable` requests can be stopped by the
  // user. Failures become the notice (or marks at fields).
  private async run(label: string, work: (signal: AbortSignal) => Promise<void>, cancellable = false): Promise<void> {
    const controller = new AbortController();
    batch(() => {
      this.busy.value = { label, cancel: cancellable ? () => controller.abort() : undefined };
      this.partial.value = null;
    });
    try {
      await work(controller.signal);
    } catch (e) {
      this.fail(e);
    } finally {
      if (this.busy.peek()?.label === label) this.busy.value = null;
    }
  }

  private fail(e: unknown): void {
    if (!(e instanceof ApiError)) {
      this.notice.value = { kind: 'error', text: e instanceof Error ? e.message : String(e) };
      return;
    }
    if (e.kind === 'aborted') {
      // The service's own word on a request it stopped ("... nothing was written ...").
      if (e.message !== 'aborted') this.notice.value = { kind: 'info', text: e.message };
      else this.notice.value = { kind: 'info', text: t('cancelled'), key: 'cancelled' };
      return;
    }
    if (e.status === 401) return;  // expired() has taken over
    if (e.kind === 'network') {
      this.notice.value = { kind: 'error', text: t('network_error'), key: 'network_error' };
      return;
    }
    if (e.status === 400) {
      // Write and fields answer the per-field list itself, save wraps it in the common body.
      const body = e.body as { message?: unknown } | unknown[] | undefined;
      const list = Array.isArray(body) ? body : body?.message;
      const errors = fieldErrorsByIndex(list, this.fields.value.length);
      if (errors) {
        this.showFieldErrors(errors);
        return;
      }
    }
    const key = e.portBusy ? 'port_busy' : e.timedOut ? 'timeout' : undefined;
    this.notice.value = key ? { kind: 'error', text: t(key), key } : { kind: 'error', text: e.message };
  }

  private showFieldErrors(errors: Map<number, string>): void {
    batch(() => {
      this.serverErrors.value = errors;
      this.notice.value = { kind: 'error', text: t('field_errors'), key: 'field_errors' };
    });
    focusFirstInvalid();
  }

  private info(key: string, params?: Record<string, unknown>): void {
    this.notice.value = { kind: 'info', text: t(key, params), key, params };
  }

  private needPort(): boolean {
    if (this.port.value) return true;
    this.notice.value = { kind: 'error', text: t('no_port'), key: 'no_port' };
    return false;
  }

  askDefaults(): void {
    this.guard(() => void this.defaults());
  }

  defaults(): Promise<void> {
    const edits = this.edits;
    return this.run(t('busy_defaults'), async (signal) => {
      const fields = await this.api.defaults(this.tool.value, this.device.value, signal);
      this.replaceForm(fields, { kind: 'defaults' }, edits, () => this.info('success_defaults'));
    });
  }

  askRead(): void {
    if (!this.needPort()) return;
    this.guard(() => void this.read());
  }

  read(): Promise<void> {
    if (!this.needPort()) return Promise.resolve();
    const { tool, device, port } = this.here();
    const edits = this.edits;
    return this.run(t('busy_read'), async (signal) => {
      const answer = await counted(this.api, this.busy, 'progress_read', (id) => this.api.readDevice(tool, device, port, signal, id));
      const source: Source = { kind: 'read', tool, device, port, at: Date.now(), changeCount: answer.changeCount };
      this.replaceForm(answer.fields, source, edits, () => this.info('success_read'));
      this.history.refresh();
    }, true);
  }

  // True when a write posts only the user's changes: the form is this device's own read on
  // this port, from a service that reports the change counter (and so takes "expected_value").
  postsChanges(): boolean {
    const s = this.source.peek();
    return isDeviceRead(s, this.tool.peek(), this.device.peek(), this.port.peek()) && s.changeCount !== undefined;
  }

  // The dialog before a write lists what the write changes in the device, read just before.
  askWrite(): Promise<void> {
    if (!this.needPort() || !this.formIsValid()) return Promise.resolve();
    const partial = this.postsChanges();
    return this.run(t('busy_compare'), async (signal) => {
      const held = valuesByKey(await this.api.read(this.tool.value, this.device.value, this.port.value, signal));
      this.confirm.value = { kind: 'write', held, partial };
    }, true);
  }

  // The changes that the write dialog lists: of the fields that the write posts, those whose
  // value differs from what the device holds.
  writeChanges(confirm: Confirm & { kind: 'write' }): Change[] {
    const fields = this.fields.value;
    const shown = this.shown.value;
    const all = confirm.held ? changesAgainst(fields, shown, confirm.held) : this.changes.value;
    if (!confirm.partial) return all;
    const posted = new Set(fieldsToPost(fields, shown, this.values.value));
    return all.filter((c) => posted.has(c.index));
  }

  private here(): { tool: number; device: string; port: string } {
    return { tool: this.tool.value, device: this.device.value, port: this.port.value };
  }

  // `expected`: the values the device holds now, for a second write over someone else's
  // changes.
  write(expected?: ReadonlyMap<string, Value>): Promise<void> {
    this.confirm.value = null;
    const partial = this.postsChanges();
    const posted = partial ? fieldsToPost(this.fields.value, this.shown.value, this.values.value) : null;
    const fields = partial ? changesToSend(this.fields.value, this.shown.value, this.values.value, expected) : fieldsToSend(this.fields.value, this.shown.value);
    const { tool, device, port } = this.here();
    const s = this.source.peek();
    const version = s?.kind === 'history' ? s.hash : undefined;
    return this.run(t('busy_write'), async (signal) => {
      try {
        const answer = await counted(this.api, this.busy, 'progress_write', (id) => this.api.writeDevice(tool, device, port, fields, signal, id, version));
        this.setFields(answer.fields, { kind: 'written', tool, device, port, at: Date.now(), changeCount: answer.changeCount });
        this.info('success_write');
        this.history.refresh();
      } catch (e) {
        // A refused list of changes names its fields by their place in the posted list.
        if (posted && e instanceof ApiError && e.status === 400) {
          const errors = fieldErrorsByIndex(e.body, posted.length);
          if (errors) {
            this.showFieldErrors(new Map([...errors].map(([i, m]) => [posted[i], m])));
            return;
          }
        }
        // The device holds part of the new configuration: said as it is, the form keeps the
        // user's values.
        const partialWrite = e instanceof ApiError ? partialOf(e.body) : null;
        if (partialWrite) {
          // The alert says what happened; an earlier notice ("... read from the device") would
          // contradict it.
          batch(() => {
            this.partial.value = { ...partialWrite, message: (e as ApiError).message };
            this.notice.value = null;
          });
          return;
        }
        const conflicts = e instanceof ApiError && e.status === 409 ? conflictsOf(e.body) : null;
        if (!conflicts) throw e;
        this.confirm.value = { kind: 'conflict', conflicts };
      }
    }, true);
  }

  // "Write my changes" in the conflict dialog: the same changes, expected over what the device
  // holds now.
  writeOver(conflicts: readonly Conflict[]): Promise<void> {
    return this.write(expectedFromConflicts(conflicts));
  }

  // "Read from device" in the conflict dialog: the device's values, the changes dropped.
  readAfterConflict(): Promise<void> {
    this.confirm.value = null;
    return this.read();
  }

  // The field of a conflict in the form, or -1.
  conflictIndex(c: Conflict): number {
    return this.fields.value.findIndex((f) => f.telegram_identifier === c.telegram_identifier && f.attribute_name === c.attribute_name);
  }

  // Load file: the file chooser opens once the user agreed to discard the changes.
  askLoad(open: () => void): void {
    this.guard(open);
  }

  save(): Promise<void> {
    if (!this.formIsValid()) return Promise.resolve();
    const fields = fieldsToSend(this.fields.value, this.shown.value);
    return this.run(t('busy_save'), async (signal) => {
      const file = await this.api.save(this.tool.value, this.device.value, fields, signal);
      offerDownload(file.filename, file.blob);
      this.info('success_save', { name: file.filename });
    });
  }

  load(file: File): Promise<void> {
    const label = t('busy_load');
    const edits = this.edits;
    return this.run(label, async (signal) => {
      const fields = await this.api.load(this.tool.value, this.device.value, file, (fraction) => {
        const busy = this.busy.peek();
        if (busy?.label === label) this.busy.value = { ...busy, progress: fraction };
      }, signal);
      this.replaceForm(fields, { kind: 'file', name: file.name }, edits, () => this.info('success_load', { name: file.name }));
    }, true);
  }

  // Allowed file names of the chosen device, as the load route takes them.
  acceptedFiles(): string {
    const device = this.device.value;
    if (device === 'zr') return '.xml,.rlx';
    if (device === 'pst') return '.xml,.bzx';
    return '.xml,.pw4,.pw5';
  }

  // --- measurements ----------------------------------------------------------------------

  // `resumed`: a restart after a reset keeps the reset's result and the chart's history.
  startMeasuring(resumed = false): void {
    if (!this.needPort() || this.measuring.value) return;
    const controller = new AbortController();
    this.measureController = controller;
    batch(() => {
      this.measuring.value = true;
      if (resumed) return;
      this.times.value = [];
      this.series.value = [];
      this.notice.value = null;
    });
    void this.poll(controller);
  }

  stopMeasuring(): void {
    this.measureController?.abort();
    this.measureController = null;
    this.measuring.value = false;
  }

  private async poll(controller: AbortController): Promise<void> {
    const { tool, device, port } = { tool: this.tool.value, device: this.device.value, port: this.port.value };
    while (!controller.signal.aborted) {
      const started = performance.now();
      try {
        const list = await this.api.measurements(tool, device, port, controller.signal);
        if (controller.signal.aborted) break;
        this.takeMeasurements(list);
      } catch (e) {
        if (controller.signal.aborted) break;
        this.stopMeasuring();
        this.fail(e);
        break;
      }
      const wait = Math.max(0, POLL_MS - (performance.now() - started));
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, wait);
        controller.signal.addEventListener('abort', () => {
          clearTimeout(timer);
          resolve();
        }, { once: true });
      });
    }
  }

  private takeMeasurements(list: Field[]): void {
    const now = Date.now() / 1000;
    const shown = shownMeasurements(list, namedText);
    const numeric = list
      .map((f, i) => ({ f, s: shown[i] }))
      .filter(({ f, s }) => !s.hidden && NUMERIC_TYPES.has(f.var_type) && f.var_type !== 'enum');
    const times = [...this.times.value, now].slice(-HISTORY);
    const previous = new Map(this.series.value.map((s) => [s.key, s]));
    const series = numeric.map(({ f, s }) => {
      const key = fieldKey(f);
      // Fields of the same name in several groups (three temperature inputs) say which group.
      const twin = numeric.some((o) => o.f !== f && o.s.name === s.name);
      const label = twin ? `${this.label(f, s.name)} (${this.groupName(f.group_id)})` : this.label(f, s.name);
      const old = previous.get(key)?.values ?? new Array(this.times.value.length).fill(null);
      const value = typeof s.value === 'number' ? s.value : null;
      return { key, label, unit: s.unit, values: [...old, value].slice(-HISTORY) };
    });
    batch(() => {
      this.measurements.value = list;
      this.times.value = times;
      this.series.value = series;
      this.measuredAt.value = new Date();
    });
  }

  askReset(telegram: string, label: string): void {
    if (!this.needPort()) return;
    this.confirm.value = { kind: 'reset', telegram, label };
  }

  reset(telegram: string): Promise<void> {
    this.confirm.value = null;
    const restart = this.measuring.value;
    this.stopMeasuring();
    return this.run(t('busy_reset'), async (signal) => {
      await this.api.reset(this.tool.value, this.device.value, telegram, this.port.value, signal);
      this.takeMeasurements(await this.api.measurements(this.tool.value, this.device.value, this.port.value, signal));
      this.info('success_reset');
    }).then(() => {
      if (restart) this.startMeasuring(true);
    });
  }

  // --- help ------------------------------------------------------------------------------

  hasHelp(identifier: string | undefined): boolean {
    return identifier !== undefined && this.helpIds.value.has(identifier);
  }

  async openHelp(identifier: string, title: string): Promise<void> {
    this.help.value = { title, html: null };
    try {
      const lng = document.documentElement.lang || 'en';
      const html = await this.api.helpPage(this.tool.value, this.device.value, identifier, lng);
      if (this.help.peek()?.title === title) this.help.value = { title, html };
    } catch (e) {
      if (this.help.peek()?.title === title)
        this.help.value = { title, html: null, error: e instanceof Error ? e.message : String(e) };
    }
  }
}

function focusFirstInvalid(): void {
  requestAnimationFrame(() => {
    const bad = document.querySelector<HTMLElement>('[aria-invalid="true"]');
    bad?.focus();
  });
}

function readAccount(): { name: string; role: string } {
  try {
    const v = JSON.parse(sessionStorage.getItem(ACCOUNT_KEY) ?? 'null') as { name?: unknown; role?: unknown } | null;
    if (v && typeof v.name === 'string' && typeof v.role === 'string') return { name: v.name, role: v.role };
  } catch {
    // A damaged entry counts as none.
  }
  return { name: '', role: 'engineer' };
}

export function offerDownload(filename: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
