// The records of the REST service as the page receives them.

export type Value = number | string | boolean | null;

// A display rule carried by a field (its source); it acts on the field named by `attribute`.
export interface Rule {
  attribute: string;
  current?: Value[];
  hide?: boolean;
  value?: Value;
  unit?: string;
  bounds?: [number, number];
  step?: number;
  choices?: number[];
  name?: string;
  dependent?: Rule[];
}

export type VarType = 'string' | 'integer' | 'timevalue' | 'float' | 'boolean' | 'hartdate' | 'enum';

export interface Field {
  telegram_identifier: string;
  telegram_name: string;
  attribute_name: string;
  value?: Value;
  unit?: string;
  var_type: VarType | string;
  lower_bound?: number;
  upper_bound?: number;
  choices?: number[];
  read_only?: boolean;
  hidden?: boolean;
  group_id: number;
  group_ranking: number;
  group_parent: number;
  subgroup_ranking: number;
  rules?: Rule[];
  step?: number;
  field_group?: number;
  reset?: string;
  help?: boolean;
  group_help?: string;
}

export interface Tool {
  id: number;
  name: string;
  img_src?: string;
}

export interface Port {
  name: string;
  description: string;
}

// A field's identity in a list: telegram key and attribute (unique within one list).
export function fieldKey(field: Field): string {
  return `${field.telegram_identifier}/${field.attribute_name}`;
}

// A value that is not there: none sent, or an empty text.
export function isEmpty(value: Value | undefined): boolean {
  return value === null || value === undefined || value === '';
}

export const NUMERIC_TYPES = new Set(['integer', 'timevalue', 'float', 'enum']);
export const WHOLE_NUMBER_TYPES = new Set(['integer', 'timevalue', 'enum']);
