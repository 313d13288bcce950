import { describe, expect, it } from 'vitest';
import { buildGroups } from '../src/lib/form';
import {
  actionKey, compareGroups, flattenGroups, historyRows, pageCount, parseComparison, parseEventPage, reportModel, uniqueIdOf, type HistoryEvent,
  type Labels,
} from '../src/lib/history';
import { evaluateRules } from '../src/lib/rules';
import type { Field, Value } from '../src/lib/types';
import { golden, indexOf, valuesWith } from './golden';

// Labels as the page gives them, made visible: "L:name", "G:id", choices as "#n".
const labels: Labels = {
  label: (f, name) => `L:${name ?? f.attribute_name}`,
  group: (id) => `G:${id}`,
  value: (f, v: Value | undefined) => (v === null || v === undefined || v === '' ? '(empty)' : f.var_type === 'enum' ? `#${v}` : f.var_type === 'boolean' ? (v ? 'yes' : 'no') : String(v)),
};

const zr = golden('zr');

function event(over: Partial<HistoryEvent> & { event_id: string }): HistoryEvent {
  return {
    time: '2027-01-03T23:47:11.123Z', unique_id: 'CA-06-000001', model: 'ZR', account: 'anna', station: 'bench-3', port: 'COM3',
    action: 'Read', configuration: 'a'.repeat(64), tag: 'RELAY7', changes: [], ...over,
  };
}

describe('the history table', () => {
  it.each([
    ['Read', 'action_read'], ['Before write', 'action_before_write'], ['Written', 'action_written'], ['Restored', 'action_restored'],
    ['Interrupted write', 'action_interrupted_write'], ['Changed elsewhere', 'action_changed_elsewhere'], ['Archived', null],
  ])('names the action %s by the key %s', (action, key) => {
    expect(actionKey(action)).toBe(key);
  });

  it('reads a page of the events route with the station-only flag, and refuses other shapes', () => {
    const body = { count: 41, page: 2, page_size: 20, station_only: true, results: [event({ event_id: 'e1' })] };
    expect(parseEventPage(body)).toMatchObject({ count: 41, page: 2, pageSize: 20, stationOnly: true, events: [{ event_id: 'e1', station: 'bench-3' }] });
    expect(parseEventPage({ ...body, station_only: undefined })?.stationOnly).toBe(false);
    // An interrupted write says which telegrams went in.
    const cut = parseEventPage({ ...body, results: [{ ...event({ event_id: 'i', action: 'Interrupted write' }), written: ['A'], not_written: ['B', 'C'] }] });
    expect(historyRows(cut!.events, zr, labels)[0]).toMatchObject({ actionKey: 'action_interrupted_write', written: ['A'], notWritten: ['B', 'C'] });
    expect(historyRows(parseEventPage(body)!.events, zr, labels)[0].written).toBeUndefined();
    for (const bad of [null, [], { ...body, results: [{ event_id: 'e1' }] }, { ...body, count: '41' }]) expect(parseEventPage(bad)).toBeNull();
  });

  it.each([[0, 20, 1], [20, 20, 1], [21, 20, 2], [45, 20, 3], [5, 0, 5]])('counts %i records at %i a page as %i pages', (count, pageSize, pages) => {
    expect(pageCount({ count, page: 1, pageSize, stationOnly: false, events: [] })).toBe(pages);
  });

  it('shows the changes of an event with the form\'s labels and choice texts, a field the form lacks by its name', () => {
    const rows = historyRows([event({
      event_id: 'e2', action: 'Written',
      changes: [
        { telegram_identifier: 'TimeRelayTelegram', attribute_name: 'startup', before: '2', after: '17' },
        { telegram_identifier: 'TimeRelayTelegram', attribute_name: 'mode', before: '0', after: '3' },
        { telegram_identifier: 'TimeRelayTelegram', attribute_name: 'voltmon_on', before: 'false', after: 'true' },
        { telegram_identifier: 'Other', attribute_name: 'gone', before: 'x', after: 'y' },
      ],
    })], zr, labels);
    expect(rows[0]).toMatchObject({ id: 'e2', user: 'anna', station: 'bench-3', tag: 'RELAY7', actionKey: 'action_written' });
    expect(rows[0].changes.map((c) => `${c.label}: ${c.before} > ${c.after}`)).toEqual([
      'L:startup: 2 > 17', 'L:mode: #0 > #3', 'L:voltmon_on: no > yes', 'gone: x > y',
    ]);
  });

  it.each([
    [{ answers: true, identifier: 'ZR', port: 'COM3', manufacturer: 202, deviceType: 11, devId: 0x12f }, 'CA-0B-00012F'],
    [{ answers: true, identifier: 'ZR', port: 'COM3', manufacturer: 202, deviceType: 6 }, null],
    [{ answers: false, identifier: null, port: 'COM3' }, null],
    [undefined, null],
  ])('names the device %j in the history as %s', (identity, id) => {
    expect(uniqueIdOf(identity)).toBe(id);
  });
});

describe('the comparison of two configurations', () => {
  it('orders groups by their ranking and fields inside a group, with the form\'s labels, choices and units', () => {
    // The service's order is left behind: the form's groups decide.
    const comparison = parseComparison({
      first: 'a', second: 'b', model: 'ZR', groups: [
        { group_id: 14, group_ranking: 5, group_parent: -1, fields: [{ telegram_identifier: 'TimeRelayTelegram', attribute_name: 'startup', subgroup_ranking: 0, unit: 's', first: '2', second: '17' }] },
        { group_id: 13, group_ranking: 4, group_parent: -1, fields: [
          { telegram_identifier: 'TimeRelayTelegram', attribute_name: 'hysteresis', subgroup_ranking: 2, unit: 'V', first: '5', second: '6' },
          { telegram_identifier: 'TimeRelayTelegram', attribute_name: 'voltmon_on', subgroup_ranking: 0, first: 'false', second: 'true' },
        ] },
        { group_id: 10, group_ranking: 1, group_parent: -1, fields: [{ telegram_identifier: 'TimeRelayTelegram', attribute_name: 'mode', subgroup_ranking: 0, first: '0', second: '' }] },
      ],
    })!;
    expect(compareGroups(comparison, zr, labels)).toEqual([
      { id: 10, name: 'G:10', rows: [{ key: 'TimeRelayTelegram/mode', label: 'L:mode', unit: undefined, first: '#0', second: '(empty)' }] },
      { id: 13, name: 'G:13', rows: [
        { key: 'TimeRelayTelegram/voltmon_on', label: 'L:voltmon_on', unit: undefined, first: 'no', second: 'yes' },
        { key: 'TimeRelayTelegram/hysteresis', label: 'L:hysteresis', unit: 'V', first: '5', second: '6' },
      ] },
      { id: 14, name: 'G:14', rows: [{ key: 'TimeRelayTelegram/startup', label: 'L:startup', unit: 's', first: '2', second: '17' }] },
    ]);
  });

  it('puts a sub-group right after its parent', () => {
    const f = (id: number, ranking: number, parent: number) => ({ group_id: id, group_ranking: ranking, group_parent: parent, fields: [{ telegram_identifier: 'T', attribute_name: `a${id}`, subgroup_ranking: 0, first: '1', second: '2' }] });
    const comparison = parseComparison({ first: 'a', second: 'b', model: 'X', groups: [f(3, 9, -1), f(2, 1, 1), f(1, 2, -1)] })!;
    expect(compareGroups(comparison, [], labels).map((g) => g.id)).toEqual([1, 2, 3]);
  });

  it('refuses an answer of another shape', () => {
    for (const bad of [null, { first: 'a', second: 'b' }, { first: 'a', second: 'b', groups: [{ fields: [] }] }]) expect(parseComparison(bad)).toBeNull();
  });
});

describe('the configuration report', () => {
  const values = valuesWith(zr, ['startup', 17]);
  const fields: Field[] = zr.map((f, i) => ({ ...f, value: values[i] }));
  const shown = evaluateRules(fields, values);
  const groups = flattenGroups(buildGroups(fields, shown));
  const written = event({ event_id: 'w', action: 'Written', time: '2027-01-04T08:00:00.000Z', account: 'ben',
    changes: [{ telegram_identifier: 'TimeRelayTelegram', attribute_name: 'startup', before: '2', after: '17' }] });
  const input = { model: 'zr', port: 'COM3', account: 'anna', uniqueId: 'CA-06-000001', tag: 'RELAY7', now: new Date('2027-01-04T09:00:00Z'), groups, fields, shown };

  it('holds every shown field once, by group in the form\'s order, with its unit, and the last write\'s changes', () => {
    const report = reportModel({ ...input, events: [event({ event_id: 'r', action: 'Read' }), written, event({ event_id: 'b', action: 'Before write' })] }, labels);
    expect(report).toMatchObject({ model: 'ZR', tag: 'RELAY7', uniqueId: 'CA-06-000001', port: 'COM3', account: 'anna' });
    const listed = report.groups.flatMap((g) => g.rows.map((r) => r.key));
    const visible = fields.filter((_f, i) => !shown[i].hidden).map((f) => `${f.telegram_identifier}/${f.attribute_name}`);
    expect([...listed].sort()).toEqual([...visible].sort());
    expect(report.groups.map((g) => g.id)).toEqual(buildGroups(fields, shown).map((g) => g.id));
    expect(report.groups.flatMap((g) => g.rows).find((r) => r.key.endsWith('/startup'))).toEqual({ key: 'TimeRelayTelegram/startup', label: 'L:startup', value: '17', unit: 's' });
    expect(report.lastWrite).toMatchObject({ user: 'ben', changes: [{ label: 'L:startup', before: '2', after: '17' }] });
  });

  it.each([
    ['a restore counts as a write', [event({ event_id: 'x', action: 'Restored', account: 'cleo' })], 'cleo'],
    ['reads alone give no last write', [event({ event_id: 'r' })], null],
    ['no history at all', [], null],
  ])('%s', (_name, events, user) => {
    const report = reportModel({ ...input, events }, labels);
    expect(report.lastWrite?.user ?? null).toBe(user);
  });

  it('takes the tag from the form where it has one', () => {
    const withTag: Field[] = [...fields, { ...fields[indexOf(fields, 'startup')], attribute_name: 'tag', var_type: 'string', value: 'TT101', unit: undefined }];
    const v = withTag.map((f) => f.value ?? null);
    const s = evaluateRules(withTag, v);
    expect(reportModel({ ...input, fields: withTag, shown: s, events: [] }, labels).tag).toBe('TT101');
  });
});
