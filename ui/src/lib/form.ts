// The form model of a field list: display groups in ranking order with their sub-groups, the
// fields of a group in ranking order with field groups (a support point's input and output)
// kept together, the values the user changed, and the change list shown before a write.

import { evaluateRules, type Shown } from './rules';
import type { Field, Value } from './types';
import { fieldKey, isEmpty } from './types';
import { isUnusedVariable, unitName } from './units';

export interface FormRow {
  // The field group shared by the row's fields, or undefined for a single field.
  fieldGroup?: number;
  fields: number[];  // indexes into the field list
}

export interface FormGroup {
  id: number;
  ranking: number;
  rows: FormRow[];
  children: FormGroup[];
  // The group's help identifier: the first "group_help" among its fields.
  help?: string;
}

function byRanking(a: { ranking: number; id: number }, b: { ranking: number; id: number }): number {
  return a.ranking - b.ranking || a.id - b.id;
}

// The groups of a field list as a tree of top-level groups (parent -1) with their children.
// Fields that are hidden by their record or by a rule are left out, and so are groups left
// without any field.
export function buildGroups(fields: readonly Field[], shown: readonly Shown[]): FormGroup[] {
  const groups = new Map<number, FormGroup & { parent: number; order: Map<number, number> }>();
  const group = (id: number, ranking: number, parent: number) => {
    let g = groups.get(id);
    if (!g) {
      g = { id, ranking, parent, rows: [], children: [], order: new Map() };
      groups.set(id, g);
    }
    return g;
  };
  const sorted = fields
    .map((_f, i) => i)
    .filter((i) => !shown[i].hidden)
    .sort((a, b) => fields[a].subgroup_ranking - fields[b].subgroup_ranking || a - b);
  for (const i of sorted) {
    const f = fields[i];
    const g = group(f.group_id, f.group_ranking, f.group_parent);
    if (g.help === undefined && f.group_help) g.help = f.group_help;
    if (f.field_group === undefined) {
      g.rows.push({ fields: [i] });
      continue;
    }
    const at = g.order.get(f.field_group);
    if (at === undefined) {
      g.order.set(f.field_group, g.rows.length);
      g.rows.push({ fieldGroup: f.field_group, fields: [i] });
    } else {
      g.rows[at].fields.push(i);
    }
  }
  // Sub-groups hang below their parent; a parent without fields of its own still appears.
  const top: FormGroup[] = [];
  for (const g of [...groups.values()]) {
    if (g.parent === -1) continue;
    const parentField = fields.find((f) => f.group_id === g.parent);
    const parent = group(g.parent, parentField?.group_ranking ?? g.ranking, parentField?.group_parent ?? -1);
    parent.children.push(g);
  }
  for (const g of groups.values()) {
    g.children.sort(byRanking);
    if (g.parent === -1) top.push(g);
  }
  return top.sort(byRanking).map(strip);
}

function strip(g: FormGroup & { order?: unknown; parent?: unknown }): FormGroup {
  return { id: g.id, ranking: g.ranking, rows: g.rows, children: g.children.map(strip), help: g.help };
}

export interface Change {
  index: number;
  key: string;
  old: Value | undefined;
  new: Value | undefined;
}

function same(a: Value | undefined, b: Value | undefined): boolean {
  return (a ?? null) === (b ?? null);
}

// Every field whose value to be written differs from the list the form was built from:
// user changes and values that rules force. Read-only fields are never written.
export function changeList(fields: readonly Field[], shown: readonly Shown[]): Change[] {
  return changesAgainst(fields, shown, valuesByKey(fields));
}

// The values of a field list by field key: what a device holds, from a read of it.
export function valuesByKey(fields: readonly Field[]): Map<string, Value | undefined> {
  return new Map(fields.map((f) => [fieldKey(f), f.value]));
}

// Every field whose value to be written differs from `held` (by field key; a field that
// `held` lacks counts as changed). Read-only fields are never written, and an empty value
// leaves the device's own (an unused support point), except in a text, which is written empty.
export function changesAgainst(fields: readonly Field[], shown: readonly Shown[], held: ReadonlyMap<string, Value | undefined>): Change[] {
  const changes: Change[] = [];
  fields.forEach((f, i) => {
    if (f.read_only) return;
    const value = shown[i].value;
    if (isEmpty(value) && f.var_type !== 'string') return;
    const key = fieldKey(f);
    const old = held.get(key);
    if (!held.has(key) || !same(old, value)) changes.push({ index: i, key, old, new: value });
  });
  return changes;
}

// A record to post: as received, with the value the form shows (a value of null is left out,
// as the service writes empty values) and the hidden state the rules give, so that the
// service's reverse rules apply (a buzzer's unused time is written as 0 ms).
function toSend(f: Field, s: Shown): Field {
  const out: Field = { ...f, hidden: s.hidden };
  if (s.value === null || s.value === undefined) delete out.value;
  else out.value = s.value;
  return out;
}

// The whole field list to send (a form that is not this device's own read).
export function fieldsToSend(fields: readonly Field[], shown: readonly Shown[]): Field[] {
  return fields.map((f, i) => toSend(f, shown[i]));
}

// A record of a write that posts only changes: the value the device held when the form was
// read, so that the service refuses the write if someone else changed it since.
export interface SentField extends Field {
  expected_value?: Value;
}

// Two values of one field the same for the user: floats at the precision the device keeps.
export function sameValue(field: Field, a: Value | undefined, b: Value | undefined): boolean {
  const x = a ?? null;
  const y = b ?? null;
  if (x === y) return true;
  if (field.var_type === 'float' && typeof x === 'number' && typeof y === 'number')
    return Number(x.toPrecision(7)) === Number(y.toPrecision(7));
  return false;
}

// The value a field had in the form's source (a read, a file, the defaults).
export function sourceValue(field: Field): Value {
  return field.value === undefined ? null : field.value;
}

// The fields whose value the user changed from the source's, in list order. Read-only fields
// never count; "changed" is always the difference from the source, never stored beside it.
export function userChanges(fields: readonly Field[], values: readonly Value[]): number[] {
  const changed: number[] = [];
  fields.forEach((f, i) => {
    if (!f.read_only && !sameValue(f, values[i], sourceValue(f))) changed.push(i);
  });
  return changed;
}

// Which fields a write of a form read from this device posts: what the user changed, what a
// rule forces to another value than the source's, and every hidden field with its hidden state
// (the reverse rules then write such a field's unused value: a buzzer's unused time as 0 ms,
// its unused tone as off).
export function fieldsToPost(fields: readonly Field[], shown: readonly Shown[], values: readonly Value[]): number[] {
  const posted: number[] = [];
  fields.forEach((f, i) => {
    if (f.read_only) return;
    const s = shown[i];
    const changed = !sameValue(f, values[i], sourceValue(f));
    const forced = s.forced && !sameValue(f, s.value, sourceValue(f));
    if (changed || forced || s.hidden) posted.push(i);
  });
  return posted;
}

// The list a write of a form read from this device posts: the fields of fieldsToPost, each
// with the value it was read with as "expected_value". `expected` replaces that value by key
// (a second write after the device changed: the values the device holds now).
export function changesToSend(fields: readonly Field[], shown: readonly Shown[], values: readonly Value[],
  expected?: ReadonlyMap<string, Value>): SentField[] {
  return fieldsToPost(fields, shown, values).map((i) => {
    const f = fields[i];
    const key = fieldKey(f);
    const read = expected?.has(key) ? expected.get(key)! : sourceValue(f);
    return { ...toSend(f, shown[i]), expected_value: read };
  });
}

// One field that someone else changed in the device since the form's read: a 409 answer to a
// write lists them.
export interface Conflict {
  telegram_identifier: string;
  attribute_name: string;
  expected_value: Value;
  device_value: Value;
}

// The conflicts of a 409 body {"status_code": 409, "message", "conflicts": [...]}; null for any
// other body (a busy port is also a 409, without conflicts).
export function conflictsOf(body: unknown): Conflict[] | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const list = (body as { conflicts?: unknown }).conflicts;
  if (!Array.isArray(list)) return null;
  const conflicts: Conflict[] = [];
  for (const c of list) {
    if (!c || typeof c !== 'object') continue;
    const r = c as Record<string, unknown>;
    if (typeof r.telegram_identifier !== 'string' || typeof r.attribute_name !== 'string') continue;
    conflicts.push({
      telegram_identifier: r.telegram_identifier,
      attribute_name: r.attribute_name,
      expected_value: scalar(r.expected_value),
      device_value: scalar(r.device_value),
    });
  }
  return conflicts.length ? conflicts : null;
}

function scalar(v: unknown): Value {
  return typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean' ? v : null;
}

// The values the device holds now, by field key, from the conflicts of a refused write: the
// "expected_value"s of a second write that overrides them.
export function expectedFromConflicts(conflicts: readonly Conflict[]): Map<string, Value> {
  return new Map(conflicts.map((c) => [`${c.telegram_identifier}/${c.attribute_name}`, c.device_value]));
}

// The values of a freshly received list, aligned with it.
export function initialValues(fields: readonly Field[]): Value[] {
  return fields.map((f) => (f.value === undefined ? null : f.value));
}

// A 400 answer to a field list: one entry per posted field, {} for a good one and
// {"attribute": ["message"]} for a bad one. The messages by field index.
export function fieldErrorsByIndex(body: unknown, count: number): Map<number, string> | null {
  if (!Array.isArray(body) || body.length !== count) return null;
  const errors = new Map<number, string>();
  body.forEach((entry, i) => {
    if (!entry || typeof entry !== 'object') return;
    const messages = Object.values(entry as Record<string, unknown>)[0];
    if (Array.isArray(messages) && messages.length) errors.set(i, messages.map((m) => String(m).trim()).join(' '));
  });
  return errors.size ? errors : null;
}

// A value as text for the eye: floats at the precision the device keeps (32-bit, 7 digits), so
// that 3.5999999046325684 shows as 3.6; everything else as it is.
export function displayText(field: Field, value: Value | undefined): string {
  if (value === null || value === undefined) return '';
  if (field.var_type === 'float' && typeof value === 'number' && Number.isFinite(value)) return String(Number(value.toPrecision(7)));
  return String(value);
}

// How a measurement list is shown: its rules applied to the values measured, and a yes/no
// value that the service sent empty left out (an alarm that the device does not monitor).
// What the measurement panel shows: unset booleans and the dynamic variables the device does
// not use are left out; a unit code is shown by its name (`named`: the page's text of a key).
export function shownMeasurements(list: readonly Field[], named: (key: string) => string | undefined = () => undefined): Shown[] {
  return evaluateRules(list, initialValues(list)).map((s, i) => {
    if (list[i].var_type === 'boolean' && isEmpty(s.value)) return { ...s, hidden: true };
    if (isUnusedVariable(s.unit ?? list[i].unit)) return { ...s, hidden: true };
    return s.unit === undefined ? s : { ...s, unit: unitName(s.unit, named) };
  });
}

// A write that stopped half-way: the telegrams the device took and those it did not, in the
// order of the write (the answer's "written" and "not_written" with "partial": true).
export interface PartialWrite {
  written: string[];
  notWritten: string[];
}

export function partialOf(body: unknown): PartialWrite | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  const names = (v: unknown) => (Array.isArray(v) && v.every((x) => typeof x === 'string') ? (v as string[]) : null);
  const written = names(b.written);
  const notWritten = names(b.not_written);
  if (b.partial !== true || !written || !notWritten) return null;
  return { written, notWritten };
}

// How the page names the telegrams of a write: by the display groups of their fields, in list
// order, each once; a telegram without fields in the list by its own name.
export function telegramGroups(names: readonly string[], fields: readonly Field[]): Map<string, number[]> {
  const out = new Map<string, number[]>();
  for (const name of names) {
    const groups: number[] = [];
    for (const f of fields) if (f.telegram_name === name && !groups.includes(f.group_id)) groups.push(f.group_id);
    out.set(name, groups);
  }
  return out;
}
