// Which device answers on a port, as the service's identification tells it, and how the page
// says it: the "Connected device" line, the port's option after a scan, and whether the chosen
// device is another than the one on the port.

export interface Identity {
  port: string;
  answers: boolean;
  // The model's identifier (ZR, SIGO_TLSA); null for a device of an unknown type.
  identifier: string | null;
  tag?: string;
  manufacturer?: number;
  deviceType?: number;
  devId?: number;
  changeCount?: number;
}

const int = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) ? v : undefined);

// The service's answer, or null for anything that is not one.
export function parseIdentity(body: unknown): Identity | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  if (typeof b.port !== 'string' || typeof b.answers !== 'boolean') return null;
  if (!b.answers) return { port: b.port, answers: false, identifier: null };
  return {
    port: b.port,
    answers: true,
    identifier: typeof b.identifier === 'string' && b.identifier !== '' ? b.identifier : null,
    tag: typeof b.tag === 'string' ? b.tag : undefined,
    manufacturer: int(b.manufacturer),
    deviceType: int(b.device_type),
    devId: int(b.dev_id),
    changeCount: int(b.config_change_cnt),
  };
}

// The text key and parameters of what answers: "ZR, tag RELAY7", "ZR" (no tag),
// "Unknown device", "No device answers".
export function identityText(identity: Identity): { key: string; params: Record<string, unknown> } {
  if (!identity.answers) return { key: 'identity_none', params: {} };
  if (identity.identifier === null) return { key: 'identity_unknown', params: {} };
  if (identity.tag) return { key: 'identity_tag', params: { device: identity.identifier, tag: identity.tag } };
  return { key: 'identity_model', params: { device: identity.identifier } };
}

// The device of the port's answer when it is another than the chosen device (device names
// of the service's paths are the identifiers in lower case); null when they agree or when the
// port names no known model.
export function otherDevice(identity: Identity | undefined, chosen: string, offered: readonly string[]): string | null {
  if (!identity?.answers || identity.identifier === null) return null;
  const name = identity.identifier.toLowerCase();
  if (name === chosen.toLowerCase() || !offered.includes(name)) return null;
  return name;
}

// The port the page starts on: the first of the list where a device answers, else the first.
export function firstAnswering(ports: readonly string[], identities: ReadonlyMap<string, Identity>): string {
  return ports.find((p) => identities.get(p)?.answers) ?? ports[0] ?? '';
}
