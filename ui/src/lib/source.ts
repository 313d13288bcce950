// Where the form's values came from, as the "Source" line tells it, and the form kept in the
// tab's session storage so that a reload or a new log-in finds the user's changes again.

import type { Field, Value } from './types';

// A read (or the read-back of a write) of one device on one port at a time (ms since the
// epoch), a loaded file, or the default values. `changeCount` is the device's configuration
// change counter at that read, where the service reports it.
export type Source =
  | { kind: 'read' | 'written'; tool: number; device: string; port: string; at: number; changeCount?: number }
  | { kind: 'file'; name: string }
  // A configuration of the device history (`hash`), as the device held it at `time` (the
  // event's time as the page shows it); a write of it is recorded as a restore.
  | { kind: 'history'; hash: string; time: string }
  | { kind: 'defaults' };

export type DeviceSource = Source & { kind: 'read' | 'written' };

// Hours and minutes of a time, as the clock on the wall shows them.
export function clockTime(at: number): string {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

// The text key and its parameters of the "Source" line.
export function sourceText(source: Source): { key: string; params: Record<string, unknown> } {
  switch (source.kind) {
    case 'read':
    case 'written':
      return {
        key: source.kind === 'read' ? 'source_read' : 'source_written',
        params: { device: source.device.toUpperCase(), port: source.port, time: clockTime(source.at) },
      };
    case 'file':
      return { key: 'source_file', params: { name: source.name } };
    case 'history':
      return { key: 'source_history', params: { time: source.time } };
    default:
      return { key: 'source_defaults', params: {} };
  }
}

// True when the form is this device's own read (or write) on this port: a write then posts only
// the changes, each with the value it was read with.
export function isDeviceRead(source: Source | null, tool: number, device: string, port: string): source is DeviceSource {
  return (source?.kind === 'read' || source?.kind === 'written') && source.tool === tool && source.device === device && source.port === port;
}

export interface KeptForm {
  tool: number;
  device: string;
  port: string;
  source: Source;
  fields: Field[];
  values: Value[];
}

function isSource(v: unknown): v is Source {
  if (!v || typeof v !== 'object') return false;
  const s = v as Record<string, unknown>;
  if (s.kind === 'defaults') return true;
  if (s.kind === 'file') return typeof s.name === 'string';
  if (s.kind === 'history') return typeof s.hash === 'string' && typeof s.time === 'string';
  return (s.kind === 'read' || s.kind === 'written') && typeof s.tool === 'number' && typeof s.device === 'string' &&
    typeof s.port === 'string' && typeof s.at === 'number' &&
    (s.changeCount === undefined || typeof s.changeCount === 'number');
}

function isValue(v: unknown): v is Value {
  return v === null || typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean';
}

function isField(v: unknown): v is Field {
  if (!v || typeof v !== 'object') return false;
  const f = v as Record<string, unknown>;
  return typeof f.telegram_identifier === 'string' && typeof f.telegram_name === 'string' &&
    typeof f.attribute_name === 'string' && typeof f.var_type === 'string' && typeof f.group_id === 'number';
}

export function encodeKept(form: KeptForm): string {
  return JSON.stringify(form);
}

// A kept form as stored, or null for anything else (nothing kept, another version's shape, a
// damaged entry): the page then starts from the default values.
export function decodeKept(text: string | null): KeptForm | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const k = v as Record<string, unknown>;
  if (typeof k.tool !== 'number' || typeof k.device !== 'string' || typeof k.port !== 'string' || !isSource(k.source)) return null;
  if (!Array.isArray(k.fields) || !Array.isArray(k.values) || k.fields.length !== k.values.length) return null;
  if (!k.fields.every(isField) || !k.values.every(isValue)) return null;
  return { tool: k.tool, device: k.device, port: k.port, source: k.source, fields: k.fields, values: k.values };
}
