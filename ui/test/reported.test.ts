import { describe, expect, it } from 'vitest';
import { reportedProblem } from '../src/lib/reported';
import type { Source } from '../src/lib/source';
import type { Field } from '../src/lib/types';

const filter = { telegram_identifier: 'SigoTelegram141InputOperationMode', telegram_name: 'SigoTelegram141InputOperationMode',
  attribute_name: 'filter_level', var_type: 'integer', value: 9, lower_bound: 0, upper_bound: 5, read_only: false,
  group_id: 40, group_ranking: 1, group_parent: -1, subgroup_ranking: 11 } as Field;
const outside = { key: 'error_max', params: { max: 5 } };
const read: Source = { kind: 'read', tool: 100, device: 'sigo_ta', port: 'p', at: 0 };
const written: Source = { ...read, kind: 'written' };

describe('a value the device reports outside what its field allows', () => {
  it.each([
    ['read from the device, as it came', read, 9, outside],
    ['read back after a write', written, 9, outside],
    ['a file', { kind: 'file', name: 'x.xml' } as Source, 9, null],
    ['the defaults', { kind: 'defaults' } as Source, 9, null],
    ['changed by the user since', read, 7, null],
    ['no source', null, 9, null],
  ])('is marked at once when %s', (_, source, value, expected) => {
    expect(reportedProblem(filter, value, source, outside)).toEqual(expected);
  });

  it('marks nothing where the check finds nothing', () => {
    expect(reportedProblem({ ...filter, value: 3 }, 3, read, undefined)).toBeNull();
  });
});
