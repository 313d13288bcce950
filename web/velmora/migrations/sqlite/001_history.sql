-- The configuration history. Times are milliseconds since the Unix epoch, UTC.

-- A device by its HART unique ID ("CA-0B-00012F": manufacturer, device type, device ID of
-- command 0). model, last_tag and last_seen follow its newest event.
CREATE TABLE history_device (
  id         INTEGER PRIMARY KEY,
  unique_id  TEXT    NOT NULL UNIQUE,
  model      TEXT    NOT NULL,
  last_tag   TEXT    NOT NULL,
  last_seen  INTEGER NOT NULL
);
CREATE INDEX history_device_last_seen ON history_device(last_seen DESC, id DESC);

-- A configuration, once however often it is seen: the model's XML file and its fields in
-- display form (JSON: one array per field, see the engine), keyed by the SHA-256 of the XML.
CREATE TABLE history_configuration (
  hash    TEXT NOT NULL PRIMARY KEY,
  model   TEXT NOT NULL,
  tag     TEXT NOT NULL,
  xml     TEXT NOT NULL,
  fields  TEXT NOT NULL
) WITHOUT ROWID;

-- The configurations a device held, with when it was first and last seen holding each.
CREATE TABLE history_held (
  device_id           INTEGER NOT NULL REFERENCES history_device(id),
  configuration_hash  TEXT    NOT NULL REFERENCES history_configuration(hash),
  first_seen          INTEGER NOT NULL,
  last_seen           INTEGER NOT NULL,
  PRIMARY KEY (device_id, configuration_hash)
) WITHOUT ROWID;
CREATE INDEX history_held_configuration ON history_held(configuration_hash);

-- One event. seq is the order of recording on this station; event_id is the event's own ID,
-- the same on every engine it is delivered to. changes, written and not_written are JSON arrays.
CREATE TABLE history_event (
  seq                    INTEGER PRIMARY KEY,
  event_id               TEXT    NOT NULL UNIQUE,
  device_id              INTEGER NOT NULL REFERENCES history_device(id),
  time                   INTEGER NOT NULL,
  account                TEXT    NOT NULL,
  station                TEXT    NOT NULL,
  port                   TEXT    NOT NULL,
  action                 TEXT    NOT NULL,
  config_change_counter  INTEGER,
  configuration_hash     TEXT    NOT NULL REFERENCES history_configuration(hash),
  tag                    TEXT    NOT NULL,
  changes                TEXT    NOT NULL,
  written                TEXT    NOT NULL,
  not_written            TEXT    NOT NULL
);
CREATE INDEX history_event_device_time ON history_event(device_id, time DESC, seq DESC);
CREATE INDEX history_event_configuration ON history_event(device_id, configuration_hash);
