import { describe, expect, it } from 'vitest';
import { clockTime, decodeKept, encodeKept, isDeviceRead, sourceText, type KeptForm, type Source } from '../src/lib/source';
import { golden } from './golden';

describe('the source line', () => {
  const at = new Date(2027, 0, 3, 21, 43, 10).getTime();

  it.each([
    [{ kind: 'read', tool: 100, device: 'zr', port: 'COM3', at }, 'source_read', { device: 'ZR', port: 'COM3', time: '21:43' }],
    [{ kind: 'written', tool: 100, device: 'sigo_ta', port: '/dev/ttyUSB0', at }, 'source_written', { device: 'SIGO_TA', port: '/dev/ttyUSB0', time: '21:43' }],
    [{ kind: 'file', name: 'relay.rlx' }, 'source_file', { name: 'relay.rlx' }],
    [{ kind: 'history', hash: 'a'.repeat(64), time: '2027-01-03 21:43:10' }, 'source_history', { time: '2027-01-03 21:43:10' }],
    [{ kind: 'defaults' }, 'source_defaults', {}],
  ] as [Source, string, Record<string, unknown>][])('%j', (source, key, params) => {
    expect(sourceText(source)).toEqual({ key, params });
  });

  it('shows times with two-digit hours and minutes', () => {
    expect(clockTime(new Date(2027, 0, 3, 7, 5).getTime())).toBe('07:05');
  });

  it('knows a form that is this device\'s own read on this port', () => {
    const read: Source = { kind: 'read', tool: 100, device: 'zr', port: 'COM3', at };
    expect(isDeviceRead(read, 100, 'zr', 'COM3')).toBe(true);
    expect(isDeviceRead({ ...read, kind: 'written' }, 100, 'zr', 'COM3')).toBe(true);
    expect(isDeviceRead(read, 100, 'zr', 'COM4')).toBe(false);
    expect(isDeviceRead(read, 100, 'pst', 'COM3')).toBe(false);
    expect(isDeviceRead({ kind: 'file', name: 'x.xml' }, 100, 'zr', 'COM3')).toBe(false);
    expect(isDeviceRead(null, 100, 'zr', 'COM3')).toBe(false);
  });
});

describe('the kept form', () => {
  const fields = golden('zr');
  const form: KeptForm = {
    tool: 100, device: 'zr', port: 'COM3', source: { kind: 'read', tool: 100, device: 'zr', port: 'COM3', at: 1, changeCount: 4 },
    fields, values: fields.map((f, i) => (i === 0 ? 'changed' : f.value ?? null)),
  };

  it('comes back as it was kept', () => {
    expect(decodeKept(encodeKept(form))).toEqual(form);
    // A version of the history in the form stays one over a reload (its write is a restore).
    const version: KeptForm = { ...form, source: { kind: 'history', hash: 'b'.repeat(64), time: '2027-01-03 21:43:10' } };
    expect(decodeKept(encodeKept(version))).toEqual(version);
  });

  it.each([
    ['nothing', null],
    ['no JSON', '{'],
    ['another shape', JSON.stringify({ version: 2 })],
    ['values not aligned with the fields', JSON.stringify({ ...form, values: [] })],
    ['an unknown source', JSON.stringify({ ...form, source: { kind: 'elsewhere' } })],
    ['a history version without its configuration', JSON.stringify({ ...form, source: { kind: 'history', time: 'x' } })],
    ['a value that is an object', JSON.stringify({ ...form, values: form.values.map(() => ({})) })],
    ['a field without its names', JSON.stringify({ ...form, fields: fields.map(() => ({})) })],
  ])('is none for %s', (_name, text) => {
    expect(decodeKept(text)).toBeNull();
  });
});
