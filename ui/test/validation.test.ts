import { describe, expect, it } from 'vitest';
import type { Shown } from '../src/lib/rules';
import type { Field, Value } from '../src/lib/types';
import { checkValue, deviceText, parseInput, refusedCharacters } from '../src/lib/validation';

const field = (var_type: string, extra: Partial<Field> = {}): Field => ({
  telegram_identifier: 'T', telegram_name: 'T', attribute_name: 'a', var_type, value: 1,
  group_id: 1, group_ranking: 0, group_parent: -1, subgroup_ranking: 0, ...extra,
});
const shown = (value: Value, extra: Partial<Shown> = {}): Shown => ({ hidden: false, forced: false, name: 'a', value, ...extra });

describe('the page checks a value before sending it', () => {
  it.each<[string, Field, Shown, string | null]>([
    ['integer in bounds', field('integer'), shown(5, { lower: 0, upper: 10 }), null],
    ['integer above', field('integer'), shown(11, { lower: 0, upper: 10 }), 'error_max'],
    ['integer below', field('integer'), shown(-1, { lower: 0, upper: 10 }), 'error_min'],
    ['integer with a fraction', field('integer'), shown(1.5), 'error_integer'],
    ['time value not a number', field('timevalue'), shown('12a'), 'error_number'],
    ['float at a rule bound', field('float'), shown(810, { lower: -220, upper: 810 }), null],
    ['float over a rule bound', field('float'), shown(811, { lower: -220, upper: 810 }), 'error_max'],
    ['float within the type limits', field('float'), shown(1e37, { lower: -3.4028235e38, upper: 3.4028235e38 }), null],
    ['empty number', field('float'), shown(null), 'error_required'],
    ['empty number that came empty', field('float', { value: undefined }), shown(null), null],
    ['text within length', field('string'), shown('PUMP1', { upper: 8 }), null],
    ['text too long', field('string'), shown('PUMP12345', { upper: 8 }), 'error_length'],
    ['text counted in characters, none of them one a device holds', field('string'), shown('ÄÄÄÄÄÄÄÄ', { upper: 8 }), 'error_characters'],
    ['text in small letters, stored in capitals', field('string'), shown('pump_1', { upper: 8 }), null],
    ['text with a character packed ASCII lacks', field('string'), shown('A<B', { upper: 8 }), 'error_characters'],
    ['enum among the choices', field('enum'), shown(2, { choices: [1, 2] }), null],
    ['enum outside the choices', field('enum'), shown(3, { choices: [1, 2] }), 'error_choice'],
    ['boolean', field('boolean'), shown(true), null],
    ['date', field('hartdate'), shown('2026-02-28'), null],
    ['impossible date', field('hartdate'), shown('2026-02-30'), 'error_date'],
    ['read-only field', field('integer', { read_only: true }), shown(999, { upper: 1 }), null],
    ['hidden field', field('integer'), shown(999, { upper: 1, hidden: true }), null],
  ])('%s', (_name, f, s, expected) => {
    expect(checkValue(f, s)?.key ?? null).toBe(expected);
  });

  it('names each character a device text cannot hold once, and stores small letters as capitals', () => {
    expect(checkValue(field('string'), shown('a<b=<ö~'))).toEqual({ key: 'error_characters', params: { chars: '< = ö ~' } });
    expect(deviceText('Pump 7-a')).toBe('PUMP 7-A');
    expect(refusedCharacters('PUMP_7 @?')).toEqual([]);
  });

  it('tells the bound in its message', () => {
    expect(checkValue(field('integer'), shown(11, { upper: 10 }))).toEqual({ key: 'error_max', params: { max: 10 } });
  });

  it.each<[string, string, Value]>([
    ['float', '1.5', 1.5],
    ['integer', '', null],
    ['integer', 'x', 'x'],
    ['string', ' a ', ' a '],
  ])('reads %s control text %j as %j', (type, text, value) => {
    expect(parseInput(field(type), text)).toBe(value);
  });
});
