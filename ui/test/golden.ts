// The default field lists of the delivered dictionaries, as the service sends them.
import { readFileSync, realpathSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Field, Value } from '../src/lib/types';
import { initialValues } from '../src/lib/form';

export function golden(device: string): Field[] {
  // Through the link of the build tree's work folder to the source tree.
  const here = realpathSync(fileURLToPath(import.meta.url));
  const file = resolve(here, '../../../tests/web/golden', `${device}.json`);
  return JSON.parse(readFileSync(file, 'utf8')) as Field[];
}

export function indexOf(fields: Field[], attribute: string, telegram?: string): number {
  const i = fields.findIndex((f) => f.attribute_name === attribute && (telegram === undefined || f.telegram_identifier === telegram));
  if (i < 0) throw new Error(`no field ${telegram ?? ''}/${attribute}`);
  return i;
}

// The list's values with some set: [attribute, value] or [telegram, attribute, value].
export function valuesWith(fields: Field[], ...changes: ([string, Value] | [string, string, Value])[]): Value[] {
  const values = initialValues(fields);
  for (const c of changes) {
    if (c.length === 2) values[indexOf(fields, c[0])] = c[1];
    else values[indexOf(fields, c[1], c[0])] = c[2];
  }
  return values;
}
