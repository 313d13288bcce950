// The device history as the page shows it: the table of a device's events, the comparison of
// two configurations in the form's groups, and the configuration report made for paper. Pure
// functions of the service's answers and the form's field list; the component only renders them.

import type { FormGroup } from './form';
import type { Identity } from './identify';
import type { Field, Value } from './types';
import { fieldKey, isEmpty } from './types';

export const ACTIONS = ['Read', 'Before write', 'Written', 'Restored', 'Interrupted write', 'Changed elsewhere'] as const;
export type Action = (typeof ACTIONS)[number];

// The text key of an action as the history stores it ("Before write" -> "action_before_write");
// an action of a newer service keeps its own text.
export function actionKey(action: string): string | null {
  return (ACTIONS as readonly string[]).includes(action) ? `action_${action.toLowerCase().replace(/ /g, '_')}` : null;
}

export interface EventChange {
  telegram_identifier: string;
  attribute_name: string;
  before: string;
  after: string;
}

export interface HistoryEvent {
  event_id: string;
  time: string;  // UTC, "2027-01-03T23:47:11.123Z"
  unique_id: string;
  model: string;
  account: string;
  station: string;
  port: string;
  action: string;
  configuration: string;  // the configuration's hash
  tag: string;
  changes: EventChange[];
  // An interrupted write: the telegrams that went in and those that did not.
  written?: string[];
  notWritten?: string[];
}

// One page of a device's events, newest first. `stationOnly`: the plant's history could not be
// reached and the page holds this station's own records.
export interface EventPage {
  count: number;
  page: number;
  pageSize: number;
  stationOnly: boolean;
  events: HistoryEvent[];
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

function parseChange(v: unknown): EventChange | null {
  if (!v || typeof v !== 'object') return null;
  const c = v as Record<string, unknown>;
  if (typeof c.telegram_identifier !== 'string' || typeof c.attribute_name !== 'string') return null;
  return { telegram_identifier: c.telegram_identifier, attribute_name: c.attribute_name, before: str(c.before), after: str(c.after) };
}

function parseEvent(v: unknown): HistoryEvent | null {
  if (!v || typeof v !== 'object') return null;
  const e = v as Record<string, unknown>;
  if (typeof e.event_id !== 'string' || typeof e.time !== 'string' || typeof e.action !== 'string' ||
      typeof e.configuration !== 'string') return null;
  const changes = Array.isArray(e.changes) ? e.changes.map(parseChange).filter((c): c is EventChange => c !== null) : [];
  const names = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined);
  const written = names(e.written);
  const notWritten = names(e.not_written);
  return {
    ...(written ? { written } : {}), ...(notWritten ? { notWritten } : {}),
    event_id: e.event_id, time: e.time, unique_id: str(e.unique_id), model: str(e.model), account: str(e.account),
    station: str(e.station), port: str(e.port), action: e.action, configuration: e.configuration, tag: str(e.tag), changes,
  };
}

// The events route's answer, or null for anything that is not one.
export function parseEventPage(body: unknown): EventPage | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  if (typeof b.count !== 'number' || typeof b.page !== 'number' || typeof b.page_size !== 'number' || !Array.isArray(b.results))
    return null;
  const events = b.results.map(parseEvent);
  if (events.some((e) => e === null)) return null;
  return { count: b.count, page: b.page, pageSize: b.page_size, stationOnly: b.station_only === true, events: events as HistoryEvent[] };
}

export function pageCount(page: EventPage): number {
  return Math.max(1, Math.ceil(page.count / Math.max(1, page.pageSize)));
}

// "CA-0B-00012F": the HART unique ID of an identified device (manufacturer, device type and
// device ID of command 0), as the history names devices; null while it is not known.
export function uniqueIdOf(identity: Identity | undefined): string | null {
  if (!identity?.answers || identity.manufacturer === undefined || identity.deviceType === undefined || identity.devId === undefined)
    return null;
  const hex = (n: number, width: number) => n.toString(16).toUpperCase().padStart(width, '0');
  return `${hex(identity.manufacturer & 0xff, 2)}-${hex(identity.deviceType & 0xff, 2)}-${hex(identity.devId & 0xffffff, 6)}`;
}

// A time of the history in the viewer's local time: "2027-01-04 00:47:11".
export function localTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// How the page names a field and shows a value: the form's label, group name and choice text.
export interface Labels {
  label(field: Field, name?: string): string;
  group(id: number): string;
  value(field: Field, value: Value | undefined): string;
}

// A value of the history (display form as text) as the form shows it: a choice by its text, a
// yes/no by its word; a field the form lacks keeps the text.
export function historyValue(field: Field | undefined, text: string, labels: Labels): string {
  if (!field || text === '') return field ? labels.value(field, null) : text;
  if (field.var_type === 'enum' || field.var_type === 'boolean') {
    const value: Value = field.var_type === 'boolean' ? text.toLowerCase() === 'true' : Number(text);
    if (field.var_type === 'boolean' || !Number.isNaN(value)) return labels.value(field, value);
  }
  return text;
}

export interface ChangeText {
  key: string;
  label: string;
  before: string;
  after: string;
}

// The changes of an event named as the form names them.
export function changeTexts(changes: readonly EventChange[], fields: readonly Field[], labels: Labels): ChangeText[] {
  const byKey = new Map(fields.map((f) => [fieldKey(f), f]));
  return changes.map((c) => {
    const key = `${c.telegram_identifier}/${c.attribute_name}`;
    const f = byKey.get(key);
    return { key, label: f ? labels.label(f) : c.attribute_name, before: historyValue(f, c.before, labels), after: historyValue(f, c.after, labels) };
  });
}

export interface HistoryRow {
  id: string;
  time: string;
  user: string;
  action: string;
  actionKey: string | null;
  tag: string;
  station: string;
  configuration: string;
  changes: ChangeText[];
  written?: string[];
  notWritten?: string[];
}

export function historyRows(events: readonly HistoryEvent[], fields: readonly Field[], labels: Labels): HistoryRow[] {
  return events.map((e) => ({
    id: e.event_id,
    time: localTime(e.time),
    user: e.account,
    action: e.action,
    actionKey: actionKey(e.action),
    tag: e.tag,
    station: e.station,
    configuration: e.configuration,
    changes: changeTexts(e.changes, fields, labels),
    written: e.written,
    notWritten: e.notWritten,
  }));
}

// --- comparison ---------------------------------------------------------------------------

export interface ComparedField {
  telegram_identifier: string;
  attribute_name: string;
  subgroup_ranking: number;
  unit?: string;
  first: string;
  second: string;
}

export interface ComparedGroup {
  group_id: number;
  group_ranking: number;
  group_parent: number;
  fields: ComparedField[];
}

export interface Comparison {
  first: string;
  second: string;
  model: string;
  groups: ComparedGroup[];
}

export function parseComparison(body: unknown): Comparison | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  if (typeof b.first !== 'string' || typeof b.second !== 'string' || !Array.isArray(b.groups)) return null;
  const groups: ComparedGroup[] = [];
  for (const g of b.groups as unknown[]) {
    const r = (g ?? {}) as Record<string, unknown>;
    if (typeof r.group_id !== 'number' || !Array.isArray(r.fields)) return null;
    const fields: ComparedField[] = [];
    for (const f of r.fields as unknown[]) {
      const x = (f ?? {}) as Record<string, unknown>;
      if (typeof x.telegram_identifier !== 'string' || typeof x.attribute_name !== 'string') return null;
      fields.push({
        telegram_identifier: x.telegram_identifier, attribute_name: x.attribute_name,
        subgroup_ranking: typeof x.subgroup_ranking === 'number' ? x.subgroup_ranking : 0,
        unit: typeof x.unit === 'string' && x.unit !== '' ? x.unit : undefined, first: str(x.first), second: str(x.second),
      });
    }
    groups.push({
      group_id: r.group_id, group_ranking: typeof r.group_ranking === 'number' ? r.group_ranking : 0,
      group_parent: typeof r.group_parent === 'number' ? r.group_parent : -1, fields,
    });
  }
  return { first: b.first, second: b.second, model: str(b.model), groups };
}

export interface CompareRow {
  key: string;
  label: string;
  unit?: string;
  first: string;
  second: string;
}

export interface CompareGroup {
  id: number;
  name: string;
  rows: CompareRow[];
}

// The differing fields by the form's groups: groups in ranking order (a sub-group after its
// parent), fields in their ranking inside a group, each named and shown as the form does.
export function compareGroups(comparison: Comparison, fields: readonly Field[], labels: Labels): CompareGroup[] {
  const byKey = new Map(fields.map((f) => [fieldKey(f), f]));
  const rankOf = new Map<number, { ranking: number; parent: number }>();
  for (const g of comparison.groups) rankOf.set(g.group_id, { ranking: g.group_ranking, parent: g.group_parent });
  for (const f of fields) if (!rankOf.has(f.group_id)) rankOf.set(f.group_id, { ranking: f.group_ranking, parent: f.group_parent });
  // A group sorts by its top-level parent's ranking first, then by its own.
  const path = (id: number): number[] => {
    const g = rankOf.get(id);
    if (!g) return [0];
    return g.parent === -1 || g.parent === id ? [g.ranking, -1] : [...path(g.parent).slice(0, 1), g.ranking];
  };
  const merged = new Map<number, ComparedField[]>();
  for (const g of comparison.groups) merged.set(g.group_id, [...(merged.get(g.group_id) ?? []), ...g.fields]);
  return [...merged.entries()]
    .sort(([a], [b]) => {
      const pa = path(a);
      const pb = path(b);
      return pa[0] - pb[0] || pa[1] - pb[1] || a - b;
    })
    .map(([id, list]) => ({
      id,
      name: labels.group(id),
      rows: [...list].sort((a, b) => a.subgroup_ranking - b.subgroup_ranking).map((c) => {
        const key = `${c.telegram_identifier}/${c.attribute_name}`;
        const f = byKey.get(key);
        return {
          key, label: f ? labels.label(f) : c.attribute_name, unit: c.unit ?? f?.unit,
          first: historyValue(f, c.first, labels), second: historyValue(f, c.second, labels),
        };
      }),
    }));
}

// --- the report -----------------------------------------------------------------------------

export interface ReportRow {
  key: string;
  label: string;
  value: string;
  unit?: string;
}

export interface ReportGroup {
  id: number;
  name: string;
  rows: ReportRow[];
}

export interface Report {
  model: string;
  tag: string;
  uniqueId: string;
  port: string;
  date: string;
  account: string;
  groups: ReportGroup[];
  // The changes of the last write against the configuration found before it, with its time.
  lastWrite: { time: string; user: string; changes: ChangeText[] } | null;
}

export interface ReportInput {
  model: string;
  port: string;
  account: string;
  uniqueId: string | null;
  // The tag the device's identification gave, for a model whose form has no tag field.
  tag?: string;
  now: Date;
  // The form's groups as shown: field indexes in display order, with what each shows.
  groups: readonly { id: number; fields: readonly number[] }[];
  fields: readonly Field[];
  shown: readonly { value: Value | undefined; unit?: string; name?: string }[];
  events: readonly HistoryEvent[];
}

const WRITES = new Set(['Written', 'Restored']);

export function reportModel(input: ReportInput, labels: Labels): Report {
  const { fields, shown } = input;
  const tagIndex = fields.findIndex((f) => f.attribute_name === 'tag');
  const tagValue = tagIndex >= 0 ? shown[tagIndex]?.value : undefined;
  const last = input.events.find((e) => WRITES.has(e.action));
  return {
    model: input.model.toUpperCase(),
    tag: isEmpty(tagValue) ? (input.tag || input.events[0]?.tag || '') : String(tagValue),
    uniqueId: input.uniqueId ?? '–',
    port: input.port,
    date: localTime(input.now.toISOString()),
    account: input.account,
    groups: input.groups.map((g) => ({
      id: g.id,
      name: labels.group(g.id),
      rows: g.fields.map((i) => {
        const f = fields[i];
        const s = shown[i];
        return { key: fieldKey(f), label: labels.label(f, s?.name), value: labels.value(f, s?.value), unit: s?.unit };
      }),
    })).filter((g) => g.rows.length > 0),
    lastWrite: last ? { time: localTime(last.time), user: last.account, changes: changeTexts(last.changes, fields, labels) } : null,
  };
}

// The form's groups depth first (a group's own rows, then its sub-groups), each with its
// fields in display order.
export function flattenGroups(groups: readonly FormGroup[]): { id: number; fields: number[] }[] {
  const out: { id: number; fields: number[] }[] = [];
  const walk = (g: FormGroup) => {
    out.push({ id: g.id, fields: g.rows.flatMap((r) => r.fields) });
    g.children.forEach(walk);
  };
  groups.forEach(walk);
  return out;
}
