import { describe, expect, it } from 'vitest';
import { evaluateRules } from '../src/lib/rules';
import type { Field } from '../src/lib/types';
import { golden, indexOf, valuesWith } from './golden';

const shownOf = (fields: Field[], ...changes: Parameters<typeof valuesWith> extends [Field[], ...infer R] ? R : never) => {
  const shown = evaluateRules(fields, valuesWith(fields, ...changes));
  return (attribute: string, telegram?: string) => shown[indexOf(fields, attribute, telegram)];
};

describe('time relay rules', () => {
  const zr = golden('zr');

  it.each([
    // mode, hidden times, shown times
    [7, ['t_1', 't_1_unit', 't_2', 't_3', 't_4'], []],
    [0, ['t_2', 't_2_unit', 't_3', 't_3_unit', 't_4', 't_4_unit'], ['t_1', 't_1_unit']],
    [4, [], ['t_1', 't_2', 't_3', 't_4']],
    [5, ['t_4'], ['t_1', 't_2', 't_3']],
    [12, [], ['t_1', 't_2', 't_3', 't_4']],
  ])('mode %i hides exactly the unused times', (mode, hidden, visible) => {
    const shown = shownOf(zr, ['mode', mode]);
    for (const a of hidden) expect(shown(a).hidden, a).toBe(true);
    for (const a of visible) expect(shown(a).hidden, a).toBe(false);
  });

  it('mode limits the time ranges the user may choose', () => {
    expect(shownOf(zr, ['mode', 0])('t_1_unit').choices).toEqual([0, 1, 2, 3, 4]);
    expect(shownOf(zr, ['mode', 12])('t_1_unit').choices).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it.each([
    [0, 'ms', 50, 990, 10],
    [1, 'ms', 1000, 9900, 100],
    [2, 's', 10, 99, 1],
    [3, 's', 100, 86400, 10],
    [4, 'h', 1, 1152, 1],
  ])('time range %i gives unit %s, bounds %i..%i and step %i', (range, unit, lower, upper, step) => {
    const t1 = shownOf(zr, ['mode', 12], ['t_1_unit', range])('t_1');
    expect(t1).toMatchObject({ unit, lower, upper, step, hidden: false });
  });

  it('a switched-off channel hides the current limits and forces their values', () => {
    const shown = shownOf(zr, ['output_type', 1], ['channel', -1]);
    expect(shown('underload')).toMatchObject({ hidden: true, value: 0, forced: true });
    expect(shown('overload')).toMatchObject({ hidden: true, value: 500, forced: true });
  });

  it('a forced value drives the rules of its field: no overload detection switches the channel off', () => {
    const shown = shownOf(zr, ['output_type', 1], ['sw_overload_detection', false], ['channel', 1]);
    expect(shown('channel')).toMatchObject({ hidden: true, value: -1 });
    expect(shown('underload').hidden).toBe(true);
    expect(shown('overload').value).toBe(500);
  });

  it('leaves the values the user chose untouched once the rule no longer holds', () => {
    const shown = shownOf(zr, ['output_type', 1], ['sw_overload_detection', true], ['channel', 1]);
    expect(shown('channel')).toMatchObject({ hidden: false, value: 1, forced: false });
  });
});

describe('piezo buzzer rules', () => {
  const pst = golden('pst');
  it('time range 4 switches t_3 off: hidden at 0', () => {
    expect(shownOf(pst, ['t_3_unit', 4])('t_3')).toMatchObject({ hidden: true, value: 0, lower: 0, upper: 0 });
    expect(shownOf(pst, ['t_3_unit', 1])('t_3')).toMatchObject({ hidden: false, unit: 'ms', lower: 1000, upper: 9900 });
  });
  it('frequency ranges set bounds and steps', () => {
    expect(shownOf(pst, ['f_1_unit', 2])('f_1')).toMatchObject({ lower: 1000, upper: 1950, step: 50, unit: 'Hz' });
  });
});

describe('air blower rules', () => {
  const blower = golden('zepa_ab_i');
  it('an inactive temperature input hides its own threshold and hysteresis, not those of the others', () => {
    const shown = shownOf(blower, ['AirBlowerTelegramInputParameters1', 'input_activation', false]);
    expect(shown('input_threshold', 'AirBlowerTelegramInputParameters1').hidden).toBe(true);
    expect(shown('input_hysteresis', 'AirBlowerTelegramInputParameters1').hidden).toBe(true);
    expect(shown('input_threshold', 'AirBlowerTelegramInputParameters0').hidden).toBe(false);
    expect(shown('input_threshold', 'AirBlowerTelegramInputParameters2').hidden).toBe(false);
  });
});

describe('SIGO rules', () => {
  const ta = golden('sigo_ta');
  const tlsa = golden('sigo_tlsa');

  it('a resistance mode hides the unit, forces Ohm and carries it to the sensor limits', () => {
    const shown = shownOf(ta, ['operation_mode', 130]);
    expect(shown('unit_code')).toMatchObject({ hidden: true, value: 37, choices: [37] });
    expect(shown('low_sens_limit')).toMatchObject({ unit: 'Ohm', lower: 0, upper: 600000 });
    expect(shown('cjc').hidden).toBe(true);
  });

  it.each([
    [32, '°C', -220, 810],
    [33, '°F', -364, 1490],
  ])('a PT100 input with unit %i gives the lower limit %s with its own bounds (dependent rules)', (unit, text, lower, upper) => {
    const shown = shownOf(ta, ['operation_mode', 34], ['unit_code', unit]);
    expect(shown('low_sens_limit')).toMatchObject({ unit: text, lower, upper });
  });

  it('an output mode fixes the output range and the output unit', () => {
    const shown = shownOf(ta, ['output_mode', 5]);
    expect(shown('analog_output_lower_range_val')).toMatchObject({ hidden: true, value: -10 });
    expect(shown('analog_output_upper_range_val')).toMatchObject({ hidden: true, value: 10, unit: 'V' });
    expect(shown('analog_output_range_unit_code').value).toBe(58);
    const custom = shownOf(ta, ['output_mode', 3]);
    expect(custom('analog_output_upper_range_val')).toMatchObject({ hidden: false, unit: 'mA' });
  });

  it('a relay rule acts on its own relay, renaming its threshold with units from other fields', () => {
    const shown = shownOf(tlsa, ['operation_mode', 130], ['SigoTelegramLimitSwitch0', 'switch_behaviour', 16], ['SigoTelegramLimitSwitch1', 'switch_behaviour', 0]);
    const relay1 = shown('threshold_1_or_tendency_time', 'SigoTelegramLimitSwitch0');
    const relay2 = shown('threshold_1_or_tendency_time', 'SigoTelegramLimitSwitch1');
    expect(relay1).toMatchObject({ name: 'threshold_1', hidden: false, unit: 'Ohm' });
    expect(relay2).toMatchObject({ name: 'threshold_1_or_tendency_time', hidden: true });
    expect(shown('threshold_2', 'SigoTelegramLimitSwitch0').hidden).toBe(true);
  });

  it('a tendency relay shows its time in seconds under its own name', () => {
    const shown = shownOf(tlsa, ['SigoTelegramLimitSwitch1', 'switch_behaviour', 48]);
    expect(shown('threshold_1_or_tendency_time', 'SigoTelegramLimitSwitch1')).toMatchObject({ name: 'tendency_time', unit: 's' });
    expect(shown('switch_on_delay', 'SigoTelegramLimitSwitch1')).toMatchObject({ hidden: true, value: 0 });
  });

  it('support points and coefficients follow the input mode', () => {
    const points = shownOf(ta, ['operation_mode', 162]);
    expect(points('sup_point_x', 'SigoTelegramSupportPoint3').hidden).toBe(false);
    expect(points('coefficient', 'SigoTelegramCoefficient0').hidden).toBe(true);
    const poly = shownOf(ta, ['operation_mode', 178]);
    expect(poly('sup_point_y', 'SigoTelegramSupportPoint9').hidden).toBe(true);
    expect(poly('coefficient', 'SigoTelegramCoefficient4').hidden).toBe(false);
  });
});

describe('rules in general', () => {
  const field = (attribute: string, extra: Partial<Field> = {}): Field => ({
    telegram_identifier: 'T', telegram_name: 'T', attribute_name: attribute, var_type: 'float', value: 1,
    group_id: 30, group_ranking: 0, group_parent: -1, subgroup_ranking: 0, ...extra,
  });

  it('a rule without values only renames its target', () => {
    const fields = [field('primary_var', { rules: [{ attribute: 'primary_var', name: 'input_value' }] })];
    expect(evaluateRules(fields, [1])[0]).toMatchObject({ name: 'input_value', hidden: false });
  });

  it('rules that force each other stop after a bounded number of passes', () => {
    const fields = [
      field('a', { rules: [{ attribute: 'b', current: [1], value: 2 }, { attribute: 'b', current: [2], value: 1 }] }),
      field('b', { rules: [{ attribute: 'a', current: [1], value: 2 }, { attribute: 'a', current: [2], value: 1 }] }),
    ];
    expect(() => evaluateRules(fields, [1, 1])).not.toThrow();
  });

  it('a field hidden by its record stays hidden whatever the rules say', () => {
    const fields = [field('x', { hidden: true })];
    expect(evaluateRules(fields, [1])[0].hidden).toBe(true);
  });
});
