import { describe, expect, it } from 'vitest';
import { shownMeasurements } from '../src/lib/form';
import type { Field } from '../src/lib/types';
import { isUnusedVariable, unitName } from '../src/lib/units';

const texts: Record<string, string> = { unit_code_250: 'not used', unit_code_251: 'none', unit_code_253: 'special' };
const named = (key: string) => texts[key];

describe('units of measured values', () => {
  it.each([
    ['°C', '°C'],
    ['mA', 'mA'],
    ['251', 'none'],
    [' 253 ', 'special'],
    // A code the page has no name for stays as it came.
    ['17', '17'],
    [undefined, undefined],
  ])('shows %j as %j', (unit, shown) => {
    expect(unitName(unit, named)).toBe(shown);
  });

  it('knows 250 as a variable the device does not use, and nothing else', () => {
    expect(['250', ' 250', '251', '2500', 'not used', undefined].map(isUnusedVariable)).toEqual([true, true, false, false, false, false]);
  });

  it('leaves out the dynamic variables the device does not use, and names the units of the others', () => {
    const field = (attribute_name: string, unit: string | undefined) =>
      ({ telegram_identifier: 'HartResponse3', telegram_name: 'HartResponse3', attribute_name, var_type: 'float', value: 1.5, unit,
        read_only: true, group_id: 1, group_ranking: 0, group_parent: -1, subgroup_ranking: 0 }) as Field;
    const list = [field('primary_var', '°C'), field('second_var', '251'), field('third_var', '250'), field('fourth_var', '250')];
    const shown = shownMeasurements(list, named);
    expect(shown.map((s) => s.hidden)).toEqual([false, false, true, true]);
    expect(shown.slice(0, 2).map((s) => s.unit)).toEqual(['°C', 'none']);
  });
});
