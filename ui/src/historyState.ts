// The "Device history" region's state and actions: the identified device's events page by
// page, the rows chosen, the comparison of two of them, taking a version into the form, its
// file, and the configuration report. The pure parts are lib/history.ts.

import { batch, computed, signal } from '@preact/signals';
import { ApiError } from './lib/api';
import {
  compareGroups, flattenGroups, historyRows, localTime, reportModel, uniqueIdOf, type CompareGroup, type EventPage,
  type HistoryEvent, type Labels, type Report,
} from './lib/history';
import { offerDownload, type Store } from './store';
import { t } from './i18n';

export const PAGE_SIZE = 20;

export interface Compared {
  first: HistoryEvent;
  second: HistoryEvent;
  groups: CompareGroup[];
}

export class HistoryState {
  readonly open = signal(false);
  readonly page = signal<EventPage | null>(null);
  readonly loading = signal(false);
  // The device has no records yet, or the history could not be asked (the text).
  readonly empty = signal(false);
  readonly error = signal<string | null>(null);
  // Event IDs in the order the user chose them (at most two).
  readonly chosen = signal<string[]>([]);
  readonly compared = signal<Compared | null>(null);
  readonly report = signal<Report | null>(null);
  // The device whose history is shown.
  readonly uniqueId = signal<string | null>(null);

  readonly rows = computed(() => historyRows(this.page.value?.events ?? [], this.store.fields.value, this.labels()));

  private controller: AbortController | null = null;

  constructor(private readonly store: Store) {}

  labels(): Labels {
    const store = this.store;
    return {
      label: (f, name) => store.label(f, name),
      group: (id) => store.groupName(id),
      value: (f, v) => store.choiceLabel(f, v),
    };
  }

  // The unique ID of the device on the chosen port, as its identification says.
  currentDevice(): string | null {
    return uniqueIdOf(this.store.identities.value.get(this.store.port.value));
  }

  toggle(): void {
    if (this.open.peek()) this.close();
    else void this.show(1);
  }

  close(): void {
    this.controller?.abort();
    batch(() => {
      this.open.value = false;
      this.compared.value = null;
      this.chosen.value = [];
    });
  }

  // After a read or write: the open history shows the new records.
  refresh(): void {
    if (this.open.peek()) void this.show(1);
  }

  async show(page: number): Promise<void> {
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    const port = this.store.port.peek();
    // A port not identified yet is asked now: the history is the device's, not the port's.
    if (port && !uniqueIdOf(this.store.identities.peek().get(port))) await this.store.identifyPort(port);
    const id = this.currentDevice();
    batch(() => {
      this.open.value = true;
      this.uniqueId.value = id;
      this.loading.value = id !== null;
      this.error.value = null;
      this.empty.value = false;
      if (id === null) this.page.value = null;
    });
    if (id === null) return;
    try {
      const answer = await this.store.api.historyEvents(id, page, PAGE_SIZE, controller.signal);
      if (controller.signal.aborted) return;
      batch(() => {
        this.page.value = answer;
        this.chosen.value = this.chosen.peek().filter((c) => answer.events.some((e) => e.event_id === c));
      });
    } catch (e) {
      if (controller.signal.aborted) return;
      batch(() => {
        this.page.value = null;
        if (e instanceof ApiError && e.status === 404) this.empty.value = true;
        else if (!(e instanceof ApiError && e.status === 401)) this.error.value = e instanceof Error ? e.message : String(e);
      });
    } finally {
      if (this.controller === controller) this.loading.value = false;
    }
  }

  choose(id: string, on: boolean): void {
    const now = this.chosen.peek().filter((c) => c !== id);
    // A third choice lets the oldest go: a comparison has two sides.
    this.chosen.value = on ? [...now, id].slice(-2) : now;
  }

  private event(id: string): HistoryEvent | undefined {
    return this.page.peek()?.events.find((e) => e.event_id === id);
  }

  // The chosen configurations side by side, older first.
  async compare(): Promise<void> {
    const picked = this.chosen.peek().map((id) => this.event(id)).filter((e): e is HistoryEvent => e !== undefined);
    if (picked.length !== 2) return;
    const [first, second] = [...picked].sort((a, b) => a.time.localeCompare(b.time));
    try {
      const comparison = await this.store.api.historyCompare(first.configuration, second.configuration);
      this.compared.value = { first, second, groups: compareGroups(comparison, this.store.fields.peek(), this.labels()) };
    } catch (e) {
      this.error.value = e instanceof Error ? e.message : String(e);
    }
  }

  // The chosen version into the form, once the user let the form's changes go; the usual write
  // dialog then shows what it changes in the device.
  restore(): void {
    const e = this.event(this.chosen.peek()[0] ?? '');
    if (!e || !this.store.mayChange.peek()) return;
    this.store.guard(() => {
      void (async () => {
        try {
          const fields = await this.store.api.historyConfiguration(e.configuration);
          // The version is the identified device's: its model becomes the chosen device.
          const model = e.model.toLowerCase();
          if (model && model !== this.store.device.peek() && this.store.devices.peek().includes(model))
            await this.store.chooseDevice(model, false, true);
          this.store.setFields(fields, { kind: 'history', hash: e.configuration, time: localTime(e.time) });
          this.store.notice.value = { kind: 'info', text: t('success_version', { time: localTime(e.time) }), key: 'success_version', params: { time: localTime(e.time) } };
        } catch (err) {
          this.error.value = err instanceof Error ? err.message : String(err);
        }
      })();
    });
  }

  async download(): Promise<void> {
    const e = this.event(this.chosen.peek()[0] ?? '');
    if (!e) return;
    try {
      const file = await this.store.api.historyFile(e.configuration, e.event_id);
      offerDownload(file.filename, file.blob);
      this.store.notice.value = { kind: 'info', text: t('success_save', { name: file.filename }), key: 'success_save', params: { name: file.filename } };
    } catch (err) {
      this.error.value = err instanceof Error ? err.message : String(err);
    }
  }

  // The report of the form as shown, with the device's last write from the history.
  async openReport(): Promise<void> {
    const store = this.store;
    const id = this.currentDevice();
    let events: HistoryEvent[] = this.uniqueId.peek() === id ? this.page.peek()?.events ?? [] : [];
    if (id && events.length === 0) {
      try {
        events = (await store.api.historyEvents(id, 1, PAGE_SIZE)).events;
      } catch {
        events = [];  // a device without records: the report has no last write
      }
    }
    this.report.value = reportModel({
      model: store.device.peek(), port: store.port.peek(), account: store.account.peek().name, uniqueId: id, now: new Date(),
      tag: store.identities.peek().get(store.port.peek())?.tag,
      groups: flattenGroups(store.groups.peek()), fields: store.fields.peek(), shown: store.shown.peek(), events,
    }, this.labels());
  }

  closeReport(): void {
    this.report.value = null;
  }
}
