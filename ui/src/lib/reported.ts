// A value as the device reported it that the field's own check refuses (a filter level outside
// the range the dictionary gives) is marked as soon as the form shows it, not only once the
// user touches the field: the device holds something that cannot be written back as it is.
import { sourceValue } from './form';
import type { Source } from './source';
import type { Field, Value } from './types';
import type { Problem } from './validation';

function same(a: Value, b: Value): boolean {
  if (typeof a === 'number' && typeof b === 'number') return a === b;
  return String(a ?? '') === String(b ?? '');
}

// The problem to show at once for field `field` holding `value`, or null: only a value that
// came from the device (read or read back after a write) and is still as it came.
export function reportedProblem(field: Field, value: Value, source: Source | null, problem: Problem | undefined): Problem | null {
  if (!problem || !source || (source.kind !== 'read' && source.kind !== 'written')) return null;
  if (!same(value, sourceValue(field))) return null;
  return problem;
}
