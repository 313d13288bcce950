// The page's own check of a value before anything is sent: its type, its bounds (as the rules
// set them), a text's length and an enumeration's choices. A problem is a translation key of
// the "translation" namespace with its parameters.

import type { Shown } from './rules';
import type { Field, Value } from './types';
import { isEmpty, WHOLE_NUMBER_TYPES } from './types';

export interface Problem {
  key: string;
  params?: Record<string, string | number>;
}

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function validDate(text: string): boolean {
  const m = DATE.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

// Bounds as wide as a 32-bit float are the type's own limits, not worth a message of 39 digits.
function meaningful(bound: number | undefined): bound is number {
  return bound !== undefined && Number.isFinite(bound) && Math.abs(bound) < 1e30;
}

export function checkValue(field: Field, shown: Shown): Problem | null {
  if (field.read_only || shown.hidden || shown.forced) return null;
  const value: Value = shown.value;
  if (isEmpty(value)) {
    // A value the service sent empty (an unused support point) may stay empty.
    if (field.value === undefined || field.value === null) return null;
    if (field.var_type === 'string') return null;
    return { key: 'error_required' };
  }
  switch (field.var_type) {
    case 'integer':
    case 'timevalue':
    case 'float':
    case 'enum': {
      if (typeof value !== 'number' || !Number.isFinite(value)) return { key: 'error_number' };
      if (WHOLE_NUMBER_TYPES.has(field.var_type) && !Number.isInteger(value)) return { key: 'error_integer' };
      if (field.var_type === 'enum') {
        if (shown.choices && !shown.choices.includes(value)) return { key: 'error_choice' };
        return null;
      }
      if (meaningful(shown.lower) && value < shown.lower) return { key: 'error_min', params: { min: shown.lower } };
      if (meaningful(shown.upper) && value > shown.upper) return { key: 'error_max', params: { max: shown.upper } };
      return null;
    }
    case 'string': {
      const refused = refusedCharacters(String(value));
      if (refused.length) return { key: 'error_characters', params: { chars: refused.join(' ') } };
      const length = [...String(value)].length;
      if (shown.upper !== undefined && length > shown.upper) return { key: 'error_length', params: { max: shown.upper } };
      if (shown.lower !== undefined && shown.lower > 0 && length < shown.lower)
        return { key: 'error_min_length', params: { min: shown.lower } };
      return null;
    }
    case 'boolean':
      return typeof value === 'boolean' ? null : { key: 'error_boolean' };
    case 'hartdate':
      return typeof value === 'string' && validDate(value) ? null : { key: 'error_date' };
    default:
      return null;
  }
}

// Every problem of a form, by field index.
export function checkForm(fields: readonly Field[], shown: readonly Shown[]): Map<number, Problem> {
  const problems = new Map<number, Problem>();
  fields.forEach((f, i) => {
    const p = checkValue(f, shown[i]);
    if (p) problems.set(i, p);
  });
  return problems;
}

// The value of a control's text as the field's type holds it: a number for numeric types
// (the text itself when it is not one, so that the check can name the problem), null for an
// empty control.
export function parseInput(field: Field, text: string): Value {
  if (field.var_type === 'string' || field.var_type === 'hartdate') return text;
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : text;
}

// A device text as the device stores it: letters in capitals (packed ASCII has no small ones).
// Only a-z change, so that the text keeps its length and the caret its place.
export function deviceText(text: string): string {
  return text.replace(/[a-z]+/g, (m) => m.toUpperCase());
}

// The characters of a text that a device text cannot hold, each once, in order: packed ASCII
// covers the blank to "_" (0x20 to 0x5F), and < = > are not allowed.
export function refusedCharacters(text: string): string[] {
  const refused: string[] = [];
  for (const c of deviceText(text)) {
    const code = c.codePointAt(0)!;
    const ok = code >= 0x20 && code <= 0x5f && c !== '<' && c !== '=' && c !== '>';
    if (!ok && !refused.includes(c)) refused.push(c);
  }
  return refused;
}
