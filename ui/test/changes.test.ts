import { describe, expect, it } from 'vitest';
import { changesToSend, conflictsOf, expectedFromConflicts, fieldsToPost, fieldsToSend, initialValues, partialOf, sameValue, telegramGroups, userChanges } from '../src/lib/form';
import { evaluateRules } from '../src/lib/rules';
import { golden, indexOf, valuesWith } from './golden';
import type { Field } from '../src/lib/types';

const names = (fields: Field[], indexes: number[]) => indexes.map((i) => `${fields[i].telegram_identifier}/${fields[i].attribute_name}`);

describe('changes of the user', () => {
  const zr = golden('zr');

  it('are the fields whose value differs from the source, never read-only ones', () => {
    const values = valuesWith(zr, ['startup', 7], ['major_version', 9]);
    expect(names(zr, userChanges(zr, values))).toEqual([`${zr[indexOf(zr, 'startup')].telegram_identifier}/startup`]);
  });

  it('end when the source\'s value is typed again', () => {
    const startup = indexOf(zr, 'startup');
    const values = valuesWith(zr, ['startup', 7]);
    values[startup] = zr[startup].value!;
    expect(userChanges(zr, values)).toEqual([]);
    expect(userChanges(zr, initialValues(zr))).toEqual([]);
  });

  it.each([
    ['float', 3.5999999046325684, 3.6, true],
    ['float', 3.6, 3.61, false],
    ['integer', 2, 2, true],
    ['integer', 2, 3, false],
    ['string', '', null, false],
    ['string', null, undefined, true],
    ['boolean', true, false, false],
  ] as const)('a %s %j and %j are the same: %s', (type, a, b, same) => {
    expect(sameValue({ var_type: type } as Field, a, b)).toBe(same);
  });
});

describe('the list a write of a device\'s read posts', () => {
  const pst = golden('pst');

  it('holds the changed fields and every hidden one with its hidden state, each with the value it was read with', () => {
    // Mode 0 hides the unused times and the second tone: they go with "hidden", so that the
    // reverse rules write them as 0 ms and off.
    const read = pst.map((f) => (f.attribute_name === 'mode' ? { ...f, value: 1 } : f));
    const values = valuesWith(read, ['mode', 0], ['volume', 3]);
    const sent = changesToSend(read, evaluateRules(read, values), values);
    const byName = new Map(sent.map((f) => [f.attribute_name, f]));
    expect([...byName.keys()].sort()).toEqual(['f_2', 'f_2_unit', 'mode', 't_1', 't_1_unit', 't_2', 't_2_unit', 'volume']);
    expect(byName.get('mode')).toMatchObject({ value: 0, expected_value: 1, hidden: false });
    expect(byName.get('volume')).toMatchObject({ value: 3, expected_value: 0 });
    expect(byName.get('t_1')).toMatchObject({ value: 50, expected_value: 50, hidden: true, var_type: 'timevalue' });
    expect(byName.get('f_2')).toMatchObject({ hidden: true, expected_value: 200 });
    expect(sent.some((f) => f.read_only)).toBe(false);
  });

  it('is empty for an untouched form without hidden fields, and never lists a read-only field', () => {
    const zr = golden('zr');
    const values = initialValues(zr);
    const shown = evaluateRules(zr, values);
    const posted = fieldsToPost(zr, shown, values);
    expect(posted.every((i) => shown[i].hidden)).toBe(true);
    expect(posted.some((i) => zr[i].read_only)).toBe(false);
  });

  it('holds a value a rule forces, with the value it was read with', () => {
    const ta = golden('sigo_ta');
    // Output mode 1 (0 to 20 mA) fixes the range values.
    const read = ta.map((f) => (f.attribute_name === 'analog_output_lower_range_val' ? { ...f, value: 4 } : f));
    const values = valuesWith(read, ['output_mode', 1]);
    const shown = evaluateRules(read, values);
    const lower = indexOf(read, 'analog_output_lower_range_val');
    expect(shown[lower].forced).toBe(true);
    const sent = changesToSend(read, shown, values).find((f) => f.attribute_name === 'analog_output_lower_range_val');
    expect(sent).toMatchObject({ value: shown[lower].value, expected_value: 4 });
  });

  it('takes the values the device holds now as expected values for a second write', () => {
    const zr = golden('zr');
    const startup = indexOf(zr, 'startup');
    const key = zr[startup].telegram_identifier;
    const values = valuesWith(zr, ['startup', 7]);
    const conflicts = conflictsOf({
      status_code: 409,
      message: 'The device has changed since it was read',
      conflicts: [{ telegram_identifier: key, attribute_name: 'startup', expected_value: zr[startup].value, device_value: 30 }],
    })!;
    const sent = changesToSend(zr, evaluateRules(zr, values), values, expectedFromConflicts(conflicts));
    expect(sent.find((f) => f.attribute_name === 'startup')).toMatchObject({ value: 7, expected_value: 30 });
  });

  it('differs from the whole list, which every form of another source posts, with the rules\' hidden state', () => {
    const values = valuesWith(pst, ['mode', 0]);
    const whole = fieldsToSend(pst, evaluateRules(pst, values));
    expect(whole).toHaveLength(pst.length);
    expect(whole.find((f) => f.attribute_name === 't_1')).toMatchObject({ hidden: true });
    expect(whole.find((f) => f.attribute_name === 't_3')).toMatchObject({ hidden: false });
    expect(whole.some((f) => 'expected_value' in f)).toBe(false);
  });
});

describe('conflicts of a refused write', () => {
  const conflict = { telegram_identifier: 'TimeRelayTelegram130', attribute_name: 'time_1', expected_value: 57, device_value: 300 };

  it.each([
    ['the conflicts of the body', { status_code: 409, message: 'm', conflicts: [conflict] }, [conflict]],
    ['none for a busy port', { status_code: 409, message: 'Port is busy' }, null],
    ['none for an empty list', { status_code: 409, message: 'm', conflicts: [] }, null],
    ['none for a list', [conflict], null],
    ['entries without their names left out', { conflicts: [{ attribute_name: 'x' }, conflict] }, [conflict]],
    ['a value that is no scalar as null', { conflicts: [{ ...conflict, device_value: { a: 1 } }] }, [{ ...conflict, device_value: null }]],
  ])('%s', (_name, body, expected) => {
    expect(conflictsOf(body)).toEqual(expected);
  });

  it('give the device\'s values by field key', () => {
    expect(expectedFromConflicts([conflict])).toEqual(new Map([['TimeRelayTelegram130/time_1', 300]]));
  });
});

describe('a write that stopped half-way', () => {
  it.each([
    ['the telegrams taken and not taken', { status_code: 400, message: 'm', written: ['A', 'B'], not_written: ['C'], partial: true },
      { written: ['A', 'B'], notWritten: ['C'] }],
    ['none without "partial"', { status_code: 400, message: 'm', written: ['A'], not_written: [] }, null],
    ['none for lists of other things', { partial: true, written: [1], not_written: [] }, null],
    ['none for a field list', [{}], null],
  ])('%s', (_name, body, expected) => {
    expect(partialOf(body)).toEqual(expected);
  });

  it('names each telegram by the groups of its fields, in list order', () => {
    const ta = golden('sigo_ta');
    const tag = ta[indexOf(ta, 'tag')];
    const groups = telegramGroups([tag.telegram_name, 'NoSuchTelegram'], ta);
    expect(groups.get(tag.telegram_name)).toContain(tag.group_id);
    expect(new Set(groups.get(tag.telegram_name)).size).toBe(groups.get(tag.telegram_name)!.length);
    expect(groups.get('NoSuchTelegram')).toEqual([]);
  });
});
