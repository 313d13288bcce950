import { describe, expect, it } from 'vitest';
import { firstAnswering, identityText, otherDevice, parseIdentity, type Identity } from '../src/lib/identify';

const relay = { port: 'COM3', answers: true, identifier: 'ZR', tag: 'RELAY7', manufacturer: 202, device_type: 6, dev_id: 1, config_change_cnt: 4 };

describe('the identification of a port', () => {
  it.each([
    ['a known model', relay, { port: 'COM3', answers: true, identifier: 'ZR', tag: 'RELAY7', manufacturer: 202, deviceType: 6, devId: 1, changeCount: 4 }],
    ['a silent port', { port: 'COM4', answers: false }, { port: 'COM4', answers: false, identifier: null }],
    ['an unknown type', { port: 'COM5', answers: true, identifier: null, device_type: 99 },
      { port: 'COM5', answers: true, identifier: null, deviceType: 99, tag: undefined, manufacturer: undefined, devId: undefined, changeCount: undefined }],
    ['numbers that are no whole numbers left out', { ...relay, dev_id: 1.5, config_change_cnt: '4' },
      { port: 'COM3', answers: true, identifier: 'ZR', tag: 'RELAY7', manufacturer: 202, deviceType: 6, devId: undefined, changeCount: undefined }],
    ['no answer of the service', { status_code: 400, message: 'x' }, null],
    ['a list', [relay], null],
  ])('%s', (_name, body, expected) => {
    expect(parseIdentity(body)).toEqual(expected);
  });

  it.each([
    [relay, 'identity_tag', { device: 'ZR', tag: 'RELAY7' }],
    [{ ...relay, tag: '' }, 'identity_model', { device: 'ZR' }],
    [{ ...relay, identifier: null }, 'identity_unknown', {}],
    [{ port: 'COM4', answers: false }, 'identity_none', {}],
  ])('says %j as %s', (body, key, params) => {
    expect(identityText(parseIdentity(body)!)).toEqual({ key, params });
  });

  const offered = ['zr', 'pst', 'sigo_ta', 'sigo_tlsa'];
  it.each([
    ['another offered device', { ...relay, identifier: 'SIGO_TLSA' }, 'zr', 'sigo_tlsa'],
    ['the chosen device', relay, 'zr', null],
    ['the chosen device in other letters', relay, 'ZR', null],
    ['a device the tool does not offer', { ...relay, identifier: 'KORU_TA' }, 'zr', null],
    ['an unknown device', { ...relay, identifier: null }, 'zr', null],
    ['a silent port', { port: 'COM3', answers: false }, 'zr', null],
  ])('finds %s on the port', (_name, body, chosen, expected) => {
    expect(otherDevice(parseIdentity(body)!, chosen, offered)).toBe(expected);
  });

  it('starts on the first port where a device answers', () => {
    const found = new Map<string, Identity>([
      ['COM1', parseIdentity({ port: 'COM1', answers: false })!],
      ['COM3', parseIdentity({ ...relay, identifier: null })!],
      ['COM4', parseIdentity({ ...relay, port: 'COM4' })!],
    ]);
    expect(firstAnswering(['COM1', 'COM2', 'COM3', 'COM4'], found)).toBe('COM3');
    expect(firstAnswering(['COM1', 'COM2'], found)).toBe('COM1');
    expect(firstAnswering([], found)).toBe('');
  });
});
