import { describe, expect, it } from 'vitest';
import { buildGroups, changeList, changesAgainst, displayText, fieldErrorsByIndex, fieldsToSend, initialValues, shownMeasurements, valuesByKey } from '../src/lib/form';
import { evaluateRules } from '../src/lib/rules';
import { golden, indexOf, valuesWith } from './golden';
import type { Field, Value } from '../src/lib/types';

describe('groups of a form', () => {
  const ta = golden('sigo_ta');
  const shown = evaluateRules(ta, valuesWith(ta, ['operation_mode', 162]));
  const groups = buildGroups(ta, shown);

  it('orders top-level groups by ranking and hangs sub-groups below their parent', () => {
    expect(groups.map((g) => g.id)).toEqual([1, 40, 41]);
    expect(groups[1].children.map((g) => g.id)).toEqual([49]);  // coefficients unused in this mode
    expect(groups[2].children.map((g) => g.id)).toEqual([42]);
  });

  it('orders fields by their ranking inside a group and leaves hidden ones out', () => {
    const output = groups[2];
    const names = output.rows.flatMap((r) => r.fields.map((i) => ta[i].attribute_name));
    // Output mode 1 (0 to 20 mA) fixes and hides the range values.
    expect(names).toEqual(['output_mode', 'measuring_range_undershoot', 'measuring_range_excess']);
  });

  it('keeps the input and output of a support point together in one row', () => {
    const points = groups[1].children[0];
    expect(points.rows).toHaveLength(10);
    expect(points.rows[0]).toMatchObject({ fieldGroup: 50 });
    expect(points.rows[0].fields.map((i) => ta[i].attribute_name)).toEqual(['sup_point_x', 'sup_point_y']);
    expect(points.help).toBe('support_points');
  });

  it('drops a group whose fields are all hidden', () => {
    const pt100 = buildGroups(ta, evaluateRules(ta, valuesWith(ta, ['operation_mode', 34])));
    expect(pt100[1].children.map((g) => g.id)).toEqual([]);
    const polynomial = buildGroups(ta, evaluateRules(ta, valuesWith(ta, ['operation_mode', 178])));
    expect(polynomial[1].children.map((g) => g.id)).toEqual([60]);
  });
});

describe('change list', () => {
  const zr = golden('zr');

  it('lists user changes and values forced by rules, never read-only fields', () => {
    const values = valuesWith(zr, ['output_type', 1], ['channel', -1], ['startup', 7], ['major_version', 9]);
    const changes = changeList(zr, evaluateRules(zr, values));
    const names = changes.map((c) => zr[c.index].attribute_name);
    expect(names).toContain('startup');
    expect(names).toContain('channel');
    expect(names).not.toContain('major_version');
    const startup = changes.find((c) => zr[c.index].attribute_name === 'startup')!;
    expect(startup).toMatchObject({ old: zr[indexOf(zr, 'startup')].value, new: 7 });
  });

  it('is empty for an untouched form', () => {
    expect(changeList(zr, evaluateRules(zr, initialValues(zr)))).toEqual([]);
  });

  it('against what the device holds: an untouched loaded form lists what differs in the device', () => {
    // The form came from a file with another start-up delay; the device was read just now.
    const loaded = zr.map((f) => (f.attribute_name === 'startup' ? { ...f, value: 12 } : f));
    const device = zr.filter((f) => f.attribute_name !== 'channel');  // a field the device did not list
    const changes = changesAgainst(loaded, evaluateRules(loaded, initialValues(loaded)), valuesByKey(device));
    const names = changes.map((c) => loaded[c.index].attribute_name);
    expect(names).toContain('startup');
    expect(changes.find((c) => loaded[c.index].attribute_name === 'startup')).toMatchObject({ old: zr[indexOf(zr, 'startup')].value, new: 12 });
    expect(names).toContain('channel');
    expect(changes.find((c) => loaded[c.index].attribute_name === 'channel')!.old).toBeUndefined();
    expect(names).not.toContain('major_version');
    expect(changesAgainst(zr, evaluateRules(zr, initialValues(zr)), valuesByKey(zr))).toEqual([]);
  });

  it('against what the device holds: an empty support point keeps the device\'s, an empty text is written', () => {
    const ta = golden('sigo_ta');
    const point = indexOf(ta, 'sup_point_x', 'SigoTelegramSupportPoint0');
    const device = ta.map((f, i) => (i === point ? { ...f, value: 5 } : f.attribute_name === 'tag' ? { ...f, value: 'PUMP1' } : f));
    const changes = changesAgainst(ta, evaluateRules(ta, valuesWith(ta, ['tag', ''])), valuesByKey(device));
    expect(changes.map((c) => ta[c.index].attribute_name)).toEqual(['tag']);
  });
});

describe('field list to send', () => {
  it('carries the shown values and leaves empty values out', () => {
    const ta = golden('sigo_ta');
    const values = valuesWith(ta, ['tag', 'PUMP1'], ['output_mode', 5]);
    const sent = fieldsToSend(ta, evaluateRules(ta, values));
    expect(sent[indexOf(ta, 'tag')].value).toBe('PUMP1');
    expect(sent[indexOf(ta, 'analog_output_lower_range_val')].value).toBe(-10);
    expect('value' in sent[indexOf(ta, 'sup_point_x', 'SigoTelegramSupportPoint0')]).toBe(false);
    expect(sent[indexOf(ta, 'tag')]).toMatchObject({ telegram_identifier: 'HartTelegram13And18', var_type: 'string' });
  });
});

describe('field errors of a refused list', () => {
  it.each([
    [[{}, { tag: [' datatype does not match'] }], 2, new Map([[1, 'datatype does not match']])],
    [[{}, {}], 2, null],
    [[{}], 2, null],
    [{ status_code: 400, message: 'x' }, 2, null],
  ])('%j for %i fields', (body, count, expected) => {
    expect(fieldErrorsByIndex(body, count)).toEqual(expected);
  });
});

describe('values for the eye', () => {
  const ta = golden('sigo_ta');
  it.each([
    ['analog_output_lower_range_val', 3.5999999046325684, '3.6'],
    ['analog_output_lower_range_val', -3.4028234663852886e38, '-3.402823e+38'],
    ['filter_level', 3, '3'],
    ['tag', 'PUMP1', 'PUMP1'],
    ['tag', null, ''],
  ])('%s %j shows as %j', (attribute, value, text) => {
    expect(displayText(ta[indexOf(ta, attribute)], value)).toBe(text);
  });
});

describe('measurements shown', () => {
  it('leaves out an alarm that the service sent empty (not monitored), keeps the others', () => {
    const field = (attribute_name: string, var_type: string, value: Value) =>
      ({ telegram_identifier: 'AirBlowerTelegramReadDiagVals', telegram_name: 'AirBlowerTelegramReadDiagVals', attribute_name, var_type, value, read_only: true, group_id: 1, group_ranking: 0, group_parent: -1, subgroup_ranking: 0 }) as Field;
    const list = [field('alarm_sensor_malfunction', 'boolean', false), field('alarm_overload_at_outlet', 'boolean', null),
      field('alarm_under_over_voltage', 'boolean', true), field('second_var', 'float', null)];
    expect(shownMeasurements(list).map((s) => s.hidden)).toEqual([false, true, false, false]);
  });
});
