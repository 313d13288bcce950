-- The configuration history of a plant: the events of every station in one database.
-- Applied once, in one transaction, by the first station that finds the schema older.

-- A device by its HART unique ID ("CA-0B-00012F": manufacturer, device type, device ID of
-- command 0). model, last_tag and last_seen follow its newest event.
CREATE TABLE history_device (
  id         bigserial   PRIMARY KEY,
  unique_id  text        NOT NULL UNIQUE,
  model      text        NOT NULL,
  last_tag   text        NOT NULL,
  last_seen  timestamptz NOT NULL
);
CREATE INDEX history_device_last_seen ON history_device (last_seen DESC, id DESC);

-- A configuration, once however often it is seen: the model's XML file and its fields in
-- display form (JSON: one array per field), keyed by the SHA-256 of the XML.
CREATE TABLE history_configuration (
  hash    text  PRIMARY KEY,
  model   text  NOT NULL,
  tag     text  NOT NULL,
  xml     text  NOT NULL,
  fields  jsonb NOT NULL
);

-- The configurations a device held, with when it was first and last seen holding each.
CREATE TABLE history_held (
  device_id           bigint      NOT NULL REFERENCES history_device (id),
  configuration_hash  text        NOT NULL REFERENCES history_configuration (hash),
  first_seen          timestamptz NOT NULL,
  last_seen           timestamptz NOT NULL,
  PRIMARY KEY (device_id, configuration_hash)
);
CREATE INDEX history_held_configuration ON history_held (configuration_hash);

-- One event. seq is the order in which this database received the events; event_id is the
-- event's own ID, made by the station that saw it: a second delivery is ignored.
CREATE TABLE history_event (
  seq                    bigserial   PRIMARY KEY,
  event_id               uuid        NOT NULL UNIQUE,
  device_id              bigint      NOT NULL REFERENCES history_device (id),
  time                   timestamptz NOT NULL,
  account                text        NOT NULL,
  station                text        NOT NULL,
  port                   text        NOT NULL,
  action                 text        NOT NULL,
  config_change_counter  integer,
  configuration_hash     text        NOT NULL REFERENCES history_configuration (hash),
  tag                    text        NOT NULL,
  changes                jsonb       NOT NULL,
  written                jsonb       NOT NULL,
  not_written            jsonb       NOT NULL
);
CREATE INDEX history_event_device_time ON history_event (device_id, time DESC, seq DESC);
CREATE INDEX history_event_configuration ON history_event (device_id, configuration_hash);
