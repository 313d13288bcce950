// Units of measured values. The service gives a unit by its name where it knows one; a HART
// unit code without a name of its own comes as its number: 250 "not used" (a dynamic variable
// the device does not use: not shown at all), 251 "none", 252 "unknown", 253 "special".

export const UNUSED_UNIT_CODE = 250;

function codeOf(unit: string | undefined): number | null {
  return unit !== undefined && /^\s*\d{1,3}\s*$/.test(unit) ? Number(unit) : null;
}

// A measured variable the device does not use.
export function isUnusedVariable(unit: string | undefined): boolean {
  return codeOf(unit) === UNUSED_UNIT_CODE;
}

// The unit as the page shows it: a code by its name in the page's texts ("unit_code_251"), if
// they have one; any other unit as it came.
export function unitName(unit: string | undefined, named: (key: string) => string | undefined): string | undefined {
  const code = codeOf(unit);
  if (code === null) return unit;
  return named(`unit_code_${code}`) ?? unit;
}
