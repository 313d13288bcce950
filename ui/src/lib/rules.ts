// The display rules of a field list, evaluated on the page after every change.
//
// A field that carries rules is their source; each rule acts on the field named by its
// "attribute" while the source's value is one of the rule's "current" values: it hides the
// target, forces its value, or sets its unit, bounds, input step, allowed choices or the name it
// is shown under. A rule without "current" only renames its target. Nested "dependent" rules
// add a further condition on another field's value; their unit and bounds apply to the outer
// target while both conditions hold. Later rules win over earlier ones.
//
// Forced values feed other rules (a relay channel switched off by one rule hides its current
// limits through another), so evaluation repeats until no forced value changes.

import type { Field, Rule, Value } from './types';

export interface Shown {
  hidden: boolean;
  value: Value;
  // Set when a rule forced the value: the control is shown, but the rule decides.
  forced: boolean;
  unit?: string;
  lower?: number;
  upper?: number;
  step?: number;
  choices?: number[];
  // The attribute name or the name a rule shows the field under: the key of its label and its
  // help identifier.
  name: string;
}

const MAX_PASSES = 8;

function sameValue(a: Value | undefined, b: Value | undefined): boolean {
  if (a === b) return true;
  if (typeof a === 'number' && typeof b === 'string' && b.trim() !== '') return a === Number(b);
  if (typeof b === 'number' && typeof a === 'string' && a.trim() !== '') return b === Number(a);
  return false;
}

function matches(current: Value[], value: Value | undefined): boolean {
  for (const c of current) if (sameValue(c, value)) return true;
  return false;
}

// Which fields a rule of the field at `from` means by an attribute name. Several telegrams of
// one class (two relays, three temperature inputs) carry the same attribute names: a rule acts
// within its own telegram, else within its own display group, else on every field of that name.
export class TargetIndex {
  private readonly byAttribute = new Map<string, number[]>();
  private readonly cache = new Map<string, number[]>();

  constructor(private readonly fields: readonly Field[]) {
    fields.forEach((f, i) => {
      const list = this.byAttribute.get(f.attribute_name);
      if (list) list.push(i);
      else this.byAttribute.set(f.attribute_name, [i]);
    });
  }

  resolve(attribute: string, from: number): number[] {
    const cacheKey = `${from}\u0000${attribute}`;
    const cached = this.cache.get(cacheKey);
    if (cached) return cached;
    const all = this.byAttribute.get(attribute) ?? [];
    const source = this.fields[from];
    let result = all;
    if (all.length > 1) {
      const sameTelegram = all.filter((i) => this.fields[i].telegram_identifier === source.telegram_identifier);
      const sameGroup = all.filter((i) => this.fields[i].group_id === source.group_id);
      result = sameTelegram.length ? sameTelegram : sameGroup.length ? sameGroup : all;
    }
    this.cache.set(cacheKey, result);
    return result;
  }
}

function baseShown(field: Field, value: Value): Shown {
  return {
    hidden: field.hidden === true,
    value,
    forced: false,
    unit: field.unit,
    lower: field.lower_bound,
    upper: field.upper_bound,
    step: field.step,
    choices: field.choices,
    name: field.attribute_name,
  };
}

function applyEffects(rule: Rule, shown: Shown): void {
  if (rule.hide) shown.hidden = true;
  if (rule.value !== undefined) {
    shown.value = rule.value;
    shown.forced = true;
  }
  if (rule.unit !== undefined) shown.unit = rule.unit;
  if (rule.bounds) [shown.lower, shown.upper] = rule.bounds;
  if (rule.step !== undefined) shown.step = rule.step;
  if (rule.choices) shown.choices = rule.choices;
  if (rule.name !== undefined) shown.name = rule.name;
}

function onePass(fields: readonly Field[], values: readonly Value[], index: TargetIndex): Shown[] {
  const shown = fields.map((f, i) => baseShown(f, values[i]));
  fields.forEach((field, source) => {
    if (!field.rules) return;
    for (const rule of field.rules) {
      const targets = index.resolve(rule.attribute, source);
      if (rule.current === undefined) {
        if (rule.name !== undefined) for (const t of targets) shown[t].name = rule.name;
        continue;
      }
      if (!matches(rule.current, values[source])) continue;
      for (const t of targets) {
        applyEffects(rule, shown[t]);
        for (const nested of rule.dependent ?? []) {
          if (nested.current === undefined) continue;
          const others = index.resolve(nested.attribute, t);
          if (others.some((o) => matches(nested.current!, values[o]))) {
            if (nested.unit !== undefined) shown[t].unit = nested.unit;
            if (nested.bounds) [shown[t].lower, shown[t].upper] = nested.bounds;
          }
        }
      }
    }
  });
  return shown;
}

// What the form shows for a field list and the current values (aligned with the list): one
// entry per field. Pure: the same input gives the same output.
export function evaluateRules(fields: readonly Field[], values: readonly Value[], index = new TargetIndex(fields)): Shown[] {
  let current = values.slice();
  let shown = onePass(fields, current, index);
  for (let pass = 1; pass < MAX_PASSES; pass++) {
    let changed = false;
    const next = current.slice();
    shown.forEach((s, i) => {
      if (s.forced && !sameValue(s.value, current[i])) {
        next[i] = s.value;
        changed = true;
      }
    });
    if (!changed) break;
    current = next;
    shown = onePass(fields, current, index);
  }
  return shown;
}
