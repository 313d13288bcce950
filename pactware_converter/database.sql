-- Enum/parameter database of the PACTware project converter ("database.sqlite").
--
-- The converter gives the channels, groups and parameters of a project's device data their
-- readable names from here, and the enum texts and units of the parameters. The device models
-- then look parameters up by group name, parameter identifier and parameter name, so every
-- name they read must stand here exactly (English in Text_9, German in Text_7).
--
-- How the tables hang together:
--   ModuleTypes.idx  <- Channels.ModuleType      one module per device type (DEVICE_TYPE)
--   Channels.ChannelType -> "Groups".ChannelType  the groups a channel offers
--   "Groups".GroupType   -> Parameters.GroupType  the parameters a group offers
--   Channels.name, "Groups".name, Parameters.name, Parameters.unit, Enums.valuetext
--                        -> Texts.TEXT_IDX
--   Parameters.subtype   -> Enums.enumSubType     the values of an ENUM parameter
-- A group without a name (NULL) keeps its project identifier (for example PARA_IN), and the
-- models look it up under that identifier.
--
-- Parameters.type: ENUM (unit "enum", the value's text as "string"), FLOAT (value normalised,
-- unit shown), INT (value kept, unit shown), STRING, DATE. Only parameters with a realGain
-- get the numeric treatment. A unit text beginning "!:" names the parameter that holds the
-- unit (for example "!:UNIT"); such units are not shown.
--
-- Enum value texts have text indices of their own, apart from the unit texts: an enum text
-- that is also some parameter's unit would take part in the unit-based enum map as well.
--
-- Text index ranges: 1000 channels, 2000 groups, 3000 parameters, 5000 units, 6000 enum values.

BEGIN;

CREATE TABLE Texts (
  TEXT_IDX INTEGER PRIMARY KEY,
  Text_7 TEXT,      -- German
  Text_9 TEXT,      -- English
  Remark TEXT
);

CREATE TABLE ModuleTypes (
  idx INTEGER PRIMARY KEY,
  ModuleType TEXT NOT NULL UNIQUE,   -- DEVICE_TYPE of the device model
  Description TEXT
);

CREATE TABLE Channels (
  ChannelType TEXT NOT NULL,
  ChannelId TEXT NOT NULL,           -- identifier used in projects
  name INTEGER,                      -- text index of the channel name
  ModuleType INTEGER NOT NULL        -- ModuleTypes.idx
);

CREATE TABLE "Groups" (
  ChannelType TEXT NOT NULL,
  GroupId TEXT NOT NULL,             -- identifier used in projects
  GroupType TEXT NOT NULL,
  name INTEGER                       -- text index of the group name; NULL: none
);

CREATE TABLE Parameters (
  GroupType TEXT NOT NULL,
  ParameterId TEXT NOT NULL,         -- identifier used in projects
  type TEXT NOT NULL,
  name INTEGER NOT NULL,             -- text index of the parameter name
  subtype TEXT,                      -- Enums.enumSubType of an ENUM parameter
  defaultvalue TEXT,
  realGain REAL,                     -- present: numeric value with unit
  unit INTEGER                       -- text index of the unit
);

CREATE TABLE Enums (
  enumSubType TEXT NOT NULL,
  value TEXT NOT NULL,               -- the value as the project displays it
  valuetext INTEGER NOT NULL         -- text index of the value's name
);

-- ---- Device types --------------------------------------------------------------------------

INSERT INTO ModuleTypes (idx, ModuleType, Description) VALUES
  (1, 'ZEPA-AB-I', 'Air blower'),
  (2, 'SIGO_TA', 'Temperature signal converter'),
  (3, 'SIGO_AA', 'Analog signal converter'),
  (4, 'SIGO_TLS', 'Temperature threshold switch'),
  (5, 'SIGO_ALS', 'Analog threshold switch'),
  (6, 'SIGO_AALS', 'Analog signal converter with threshold switch'),
  (7, 'SIGO_AASP', 'Analog signal splitter'),
  (8, 'KORU_TA', 'KORU temperature converter'),
  (9, 'SIGO_ALSA', 'AC/DC threshold switch with analog output'),
  (10, 'SIGO_TLSA', 'Temperature threshold switch with analog output');

-- ---- Channels ------------------------------------------------------------------------------

INSERT INTO Texts (TEXT_IDX, Text_7, Text_9) VALUES
  (1001, 'Gerät', 'Device'),
  (1002, 'Eingang', 'Input'),
  (1003, 'Analogausgang', 'Analog output'),
  (1004, 'Relais 1', 'Relay 1'),
  (1005, 'Relais 2', 'Relay 2'),
  (1006, 'Ausgang 1', 'Output 1'),
  (1007, 'Ausgang 2', 'Output 2'),
  (1008, 'Ausgänge', 'Outputs'),
  (1009, 'Temperatureingänge', 'Temperature inputs');

INSERT INTO Channels (ChannelType, ChannelId, name, ModuleType) VALUES
  -- Air blower
  ('AB_DEVICE', 'CH_DEVICE', 1001, 1),
  ('AB_OUTPUT', 'CH_OUT', 1008, 1),
  ('AB_TEMP', 'CH_TEMP', 1009, 1),
  -- SIGO_TA
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 2),
  ('SIGO_IN_T', 'CH_IN', 1002, 2),
  ('SIGO_OUT', 'CH_OUT', 1003, 2),
  -- SIGO_AA
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 3),
  ('SIGO_IN_A', 'CH_IN', 1002, 3),
  ('SIGO_OUT', 'CH_OUT', 1003, 3),
  -- SIGO_TLS
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 4),
  ('SIGO_IN_T', 'CH_IN', 1002, 4),
  ('SIGO_RELAY', 'CH_REL1', 1004, 4),
  ('SIGO_RELAY', 'CH_REL2', 1005, 4),
  -- SIGO_ALS
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 5),
  ('SIGO_IN_A', 'CH_IN', 1002, 5),
  ('SIGO_RELAY', 'CH_REL1', 1004, 5),
  ('SIGO_RELAY', 'CH_REL2', 1005, 5),
  -- SIGO_AALS: one relay, failure behaviour through command 141
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 6),
  ('SIGO_IN_B', 'CH_IN', 1002, 6),
  ('SIGO_RELAY', 'CH_REL1', 1004, 6),
  ('SIGO_OUT_141', 'CH_OUT', 1003, 6),
  -- SIGO_AASP: two outputs
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 7),
  ('SIGO_IN_B', 'CH_IN', 1002, 7),
  ('SIGO_OUT_141', 'CH_OUT1', 1006, 7),
  ('SIGO_OUT_141', 'CH_OUT2', 1007, 7),
  -- KORU_TA: support points, no coefficients
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 8),
  ('KORU_IN', 'CH_IN', 1002, 8),
  ('SIGO_OUT', 'CH_OUT', 1003, 8),
  -- SIGO_ALSA
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 9),
  ('SIGO_IN_C', 'CH_IN', 1002, 9),
  ('SIGO_RELAY', 'CH_REL1', 1004, 9),
  ('SIGO_RELAY', 'CH_REL2', 1005, 9),
  ('SIGO_OUT', 'CH_OUT', 1003, 9),
  -- SIGO_TLSA
  ('SIGO_DEVICE', 'CH_DEVICE', 1001, 10),
  ('SIGO_IN_T', 'CH_IN', 1002, 10),
  ('SIGO_RELAY', 'CH_REL1', 1004, 10),
  ('SIGO_RELAY', 'CH_REL2', 1005, 10),
  ('SIGO_OUT', 'CH_OUT', 1003, 10);

-- ---- Groups --------------------------------------------------------------------------------

INSERT INTO Texts (TEXT_IDX, Text_7, Text_9) VALUES
  (2001, 'Geräteidentifikation', 'Device identification'),
  (2002, 'Stützpunkte', 'Support points'),
  (2003, 'Polynomkoeffizienten', 'Polynomial coeffizients'),
  (2004, 'Ausgangswerte bei Sensorfehlern', 'Output values on sensor errors'),
  (2005, 'Schaltschwellen', 'Switching thresholds'),
  (2006, 'Sensor 1', 'Sensor 1'),
  (2007, 'Sensor 2', 'Sensor 2'),
  (2008, 'Sensor 3', 'Sensor 3');

INSERT INTO "Groups" (ChannelType, GroupId, GroupType, name) VALUES
  -- Air blower
  ('AB_DEVICE', 'DEV_IDENT', 'DEVID', 2001),
  ('AB_DEVICE', 'ABI_AVER', 'AB_AVER', NULL),
  ('AB_OUTPUT', 'ABI_ALARM@Para', 'AB_RELAY', NULL),
  ('AB_OUTPUT', 'ABB_KLIMA@Para', 'AB_RELAY', NULL),
  ('AB_OUTPUT', 'ABI_TRIG@Para', 'AB_TRIG', NULL),
  ('AB_OUTPUT', 'ABI_FANOUT@Para', 'AB_FANOUT', NULL),
  ('AB_TEMP', 'ABI_SENS1@Para', 'AB_SENSOR', 2006),
  ('AB_TEMP', 'ABI_SENS2@Para', 'AB_SENSOR', 2007),
  ('AB_TEMP', 'ABI_SENS3@Para', 'AB_SENSOR', 2008),
  -- SIGO family
  ('SIGO_DEVICE', 'DEV_IDENT', 'DEVID', 2001),
  ('SIGO_IN_T', 'PARA_IN', 'SIGO_IN_T', NULL),
  ('SIGO_IN_T', 'PARA_SP', 'SP', 2002),
  ('SIGO_IN_T', 'PARA_POLY', 'POLY', 2003),
  ('KORU_IN', 'PARA_IN', 'SIGO_IN_T', NULL),
  ('KORU_IN', 'PARA_SP', 'SP', 2002),
  ('SIGO_IN_A', 'PARA_IN', 'SIGO_IN_A', NULL),
  ('SIGO_IN_A', 'PARA_SP', 'SP', 2002),
  ('SIGO_IN_B', 'PARA_IN', 'SIGO_IN_B', NULL),
  ('SIGO_IN_B', 'PARA_SP', 'SP', 2002),
  ('SIGO_IN_C', 'PARA_IN', 'SIGO_IN_C', NULL),
  ('SIGO_IN_C', 'PARA_SP', 'SP', 2002),
  ('SIGO_OUT', 'PARA_OUT_ANA', 'OUT_ANA', NULL),
  ('SIGO_OUT', 'PARA_OUT_ERR', 'OUT_ERR', 2004),
  ('SIGO_OUT_141', 'PARA_OUT_ANA', 'OUT_ANA', NULL),
  ('SIGO_RELAY', 'PARA_RELAY', 'RELAY', NULL),
  ('SIGO_RELAY', 'PARA_THRES', 'THRES', 2005);

-- ---- Units ---------------------------------------------------------------------------------

INSERT INTO Texts (TEXT_IDX, Text_7, Text_9, Remark) VALUES
  (5001, '°C', '°C', NULL),
  (5002, 'K', 'K', NULL),
  (5003, 's', 's', NULL),
  (5004, 'mA', 'mA', NULL),
  (5005, 'min', 'min', NULL),
  (5006, 'Ohm', 'Ohm', NULL),
  (5007, '!:UNIT', '!:UNIT', 'unit of the input, held by the parameter UNIT'),
  (5008, '!:OUTMODE', '!:OUTMODE', 'unit of the output, held by the parameter OUTMODE');

-- ---- Parameters ----------------------------------------------------------------------------

INSERT INTO Texts (TEXT_IDX, Text_7, Text_9) VALUES
  -- device identification
  (3001, 'Datum', 'Date'),
  (3002, 'Nachricht', 'Message'),
  (3003, 'Messstellenkennzeichen', 'Tag (measuring point id)'),
  (3004, 'Gerätebeschreibung', 'Device descriptor'),
  (3005, 'Bestellnummer', 'Order number'),
  (3006, 'Seriennummer', 'Serial number'),
  -- air blower
  (3010, 'Mittelwertbildung (Temperatur)', 'Averaging (Temperature)'),
  (3011, 'Betriebsart', 'Operating mode'),
  (3012, 'Schaltschwelle', 'Switching threshold'),
  (3013, 'Hysterese', 'Hysteresis'),
  (3014, 'Über-/Untertemperatur', 'Overtemperature'),
  (3015, 'Sensorfehler', 'Sensor error'),
  (3016, 'Über-/Unterspannung (Versorgungsspannung)', 'Over-/Undervoltage (Supply voltage)'),
  (3017, 'Leitungsbruch (Lüfterausgang)', 'Open circuit (Fan output)'),
  (3018, 'Überlast/Kurzschluss (Lüfterausgang)', 'Overload/Short circuit (Fan output)'),
  (3019, 'Maximaler Lüfterausgangsstrom', 'Maximum fan output current'),
  (3020, 'Minimaler Lüfterausgangsstrom', 'Minimum fan output current'),
  (3021, 'Sensor', 'Sensor'),
  -- SIGO input
  (3030, 'Messanfang', 'Minimum input'),
  (3031, 'Messende', 'Maximum input'),
  (3032, 'Anschlussart', 'Mode of connection'),
  (3033, 'Thermoelementtyp', 'Type of thermocouple'),
  (3034, 'Einheit', 'Unit code'),
  (3035, 'Filterstufe', 'Filter level'),
  (3036, 'Leitungswiderstand 2-Leiter', 'Cable resistor 2-wire'),
  (3037, 'Vergleichsstellenkompensation', 'Reference point compensation'),
  -- SIGO analog output
  (3040, 'Ausgangsanfang', 'Minimum output'),
  (3041, 'Ausgangsende', 'Maximum output'),
  (3042, 'Ausgangsmodus', 'Mode'),
  (3043, 'Messbereichsunterschreitung', 'Measuring range undershoot'),
  (3044, 'Messbereichsüberschreitung', 'Measuring range excess'),
  (3045, 'Kurzschluss', 'Short-circuit'),
  (3046, 'Leitungsbruch', 'Wire break'),
  -- SIGO relays
  (3050, 'Schaltverhalten', 'Switching behaviour'),
  (3051, 'Tendenz', 'Tendency'),
  (3052, 'Invertierung', 'Inversion'),
  (3053, 'Alarm', 'Alarm'),
  (3054, 'Halten', 'Hold'),
  (3055, 'Modus', 'Mode'),
  (3056, 'Einschaltverzögerung', 'Switch-on delay'),
  (3057, 'Ausschaltverzögerung', 'Switch-off delay'),
  (3058, 'Zeit (Tendenz)', 'Time (Tendency)'),
  (3059, 'Wert (Tendenz)', 'Value (Tendency)'),
  (3060, 'Schwelle 1', 'Threshold 1'),
  (3061, 'Hysterese 1', 'Hysteresis 1'),
  (3062, 'Schwelle 2', 'Threshold 2'),
  (3063, 'Hysterese 2', 'Hysteresis 2'),
  -- SIGO support points and polynomial coefficients
  (3101, 'Stützpunkt 1 x', 'Support point 1 x'),
  (3102, 'Stützpunkt 2 x', 'Support point 2 x'),
  (3103, 'Stützpunkt 3 x', 'Support point 3 x'),
  (3104, 'Stützpunkt 4 x', 'Support point 4 x'),
  (3105, 'Stützpunkt 5 x', 'Support point 5 x'),
  (3106, 'Stützpunkt 6 x', 'Support point 6 x'),
  (3107, 'Stützpunkt 7 x', 'Support point 7 x'),
  (3108, 'Stützpunkt 8 x', 'Support point 8 x'),
  (3109, 'Stützpunkt 9 x', 'Support point 9 x'),
  (3110, 'Stützpunkt 10 x', 'Support point 10 x'),
  (3111, 'Stützpunkt 1 y', 'Support point 1 y'),
  (3112, 'Stützpunkt 2 y', 'Support point 2 y'),
  (3113, 'Stützpunkt 3 y', 'Support point 3 y'),
  (3114, 'Stützpunkt 4 y', 'Support point 4 y'),
  (3115, 'Stützpunkt 5 y', 'Support point 5 y'),
  (3116, 'Stützpunkt 6 y', 'Support point 6 y'),
  (3117, 'Stützpunkt 7 y', 'Support point 7 y'),
  (3118, 'Stützpunkt 8 y', 'Support point 8 y'),
  (3119, 'Stützpunkt 9 y', 'Support point 9 y'),
  (3120, 'Stützpunkt 10 y', 'Support point 10 y'),
  (3130, 'Koeffizient n0', 'Coefficient n0'),
  (3131, 'Koeffizient n1', 'Coefficient n1'),
  (3132, 'Koeffizient n2', 'Coefficient n2'),
  (3133, 'Koeffizient n3', 'Coefficient n3'),
  (3134, 'Koeffizient n4', 'Coefficient n4');

INSERT INTO Parameters (GroupType, ParameterId, type, name, subtype, defaultvalue, realGain, unit) VALUES
  -- Device identification (air blower and SIGO family)
  ('DEVID', 'DEV_DATE', 'DATE', 3001, NULL, '18.04.2019', NULL, NULL),
  ('DEVID', 'DEV_MESSAGE', 'STRING', 3002, NULL, '', NULL, NULL),
  ('DEVID', 'DEV_TAG', 'STRING', 3003, NULL, '', NULL, NULL),
  ('DEVID', 'DEV_DESC', 'STRING', 3004, NULL, '', NULL, NULL),
  ('DEVID', 'DEV_ORDERNO', 'INT', 3005, NULL, '0', NULL, NULL),
  ('DEVID', 'DEV_SERNO', 'STRING', 3006, NULL, '', NULL, NULL),

  -- Air blower: averaging of the temperatures, seconds
  ('AB_AVER', 'AVGTIME', 'INT', 3010, NULL, '300', 1.0, 5003),
  -- Air blower: alarm relay and climate relay
  ('AB_RELAY', 'ACT', 'ENUM', 3011, 'AB_RELAY_MODE', '16', NULL, NULL),
  ('AB_RELAY', 'SCHWELLE', 'FLOAT', 3012, NULL, '45.0', 1.0, 5001),
  ('AB_RELAY', 'HYST', 'FLOAT', 3013, NULL, '0.0', 1.0, 5002),
  -- Air blower: alarm triggers. The identifiers OVERLOAD and OVUNVOLT stand with the names
  -- of the supply-voltage and the fan-output trigger respectively, as the device DTM has them.
  ('AB_TRIG', 'OVUNTEMP', 'ENUM', 3014, 'ONOFF', '0', NULL, NULL),
  ('AB_TRIG', 'SENSFAIL', 'ENUM', 3015, 'ONOFF', '0', NULL, NULL),
  ('AB_TRIG', 'OVERLOAD', 'ENUM', 3016, 'ONOFF', '0', NULL, NULL),
  ('AB_TRIG', 'OUTOPEN', 'ENUM', 3017, 'ONOFF', '0', NULL, NULL),
  ('AB_TRIG', 'OVUNVOLT', 'ENUM', 3018, 'ONOFF', '0', NULL, NULL),
  -- Air blower: fan output current limits
  ('AB_FANOUT', 'MAX_CURRENT', 'INT', 3019, NULL, '2000', 1.0, 5004),
  ('AB_FANOUT', 'MIN_CURRENT', 'INT', 3020, NULL, '200', 1.0, 5004),
  -- Air blower: temperature sensors 1 to 3
  ('AB_SENSOR', 'ACT', 'ENUM', 3021, 'AB_SENSOR_ACT', '1', NULL, NULL),
  ('AB_SENSOR', 'SCHWELLE', 'FLOAT', 3012, NULL, '35.0', 1.0, 5001),
  ('AB_SENSOR', 'HYST', 'FLOAT', 3013, NULL, '-5.0', 1.0, 5002),

  -- SIGO temperature input (SIGO_TA, SIGO_TLS, SIGO_TLSA, KORU_TA): the operation mode is
  -- 16 x Sensor + connection (thermocouple type, connection for the absolute potentiometer).
  ('SIGO_IN_T', 'BA', 'FLOAT', 3030, NULL, '0.0', 1.0, 5007),
  ('SIGO_IN_T', 'BE', 'FLOAT', 3031, NULL, '100.0', 1.0, 5007),
  ('SIGO_IN_T', 'Sensor', 'ENUM', 3021, 'SIGO_SENSOR_T', '2', NULL, NULL),
  ('SIGO_IN_T', 'SE_CONN', 'ENUM', 3032, 'SIGO_CONN', '3', NULL, NULL),
  ('SIGO_IN_T', 'TE_TYPE', 'ENUM', 3033, 'SIGO_TC', '4', NULL, NULL),
  ('SIGO_IN_T', 'SE_CONN3', 'ENUM', 3032, 'SIGO_CONN3', '0', NULL, NULL),
  ('SIGO_IN_T', 'UNIT', 'ENUM', 3034, 'SIGO_UNIT', '32', NULL, NULL),
  ('SIGO_IN_T', 'FILTER', 'INT', 3035, NULL, '0', NULL, NULL),
  ('SIGO_IN_T', 'RESISTOR_2W', 'FLOAT', 3036, NULL, '0.0', 1.0, 5006),
  ('SIGO_IN_T', 'COLD_JUNC', 'ENUM', 3037, 'SIGO_CJC', '0', NULL, NULL),
  -- SIGO analog input with the six-mode table (SIGO_AA, SIGO_ALS): mode by its text
  ('SIGO_IN_A', 'BA', 'FLOAT', 3030, NULL, '4.0', 1.0, 5007),
  ('SIGO_IN_A', 'BE', 'FLOAT', 3031, NULL, '20.0', 1.0, 5007),
  ('SIGO_IN_A', 'SENSOR', 'ENUM', 3021, 'SIGO_SENSOR_A', '1', NULL, NULL),
  ('SIGO_IN_A', 'FILTER', 'INT', 3035, NULL, '1', NULL, NULL),
  -- SIGO analog input with the four-mode table (SIGO_AALS, SIGO_AASP): mode 16 x SENSOR
  ('SIGO_IN_B', 'BA', 'FLOAT', 3030, NULL, '4.0', 1.0, 5007),
  ('SIGO_IN_B', 'BE', 'FLOAT', 3031, NULL, '20.0', 1.0, 5007),
  ('SIGO_IN_B', 'SENSOR', 'ENUM', 3021, 'SIGO_SENSOR_B', '1', NULL, NULL),
  ('SIGO_IN_B', 'UNIT', 'ENUM', 3034, 'SIGO_UNIT', '39', NULL, NULL),
  ('SIGO_IN_B', 'FILTER', 'INT', 3035, NULL, '0', NULL, NULL),
  -- SIGO AC/DC input (SIGO_ALSA): mode by its text, the value is the mode code
  ('SIGO_IN_C', 'BA', 'FLOAT', 3030, NULL, '0.0', 1.0, 5007),
  ('SIGO_IN_C', 'BE', 'FLOAT', 3031, NULL, '50.0', 1.0, 5007),
  ('SIGO_IN_C', 'SENSOR', 'ENUM', 3021, 'SIGO_SENSOR_C', '18', NULL, NULL),
  ('SIGO_IN_C', 'UNIT', 'ENUM', 3034, 'SIGO_UNIT', '39', NULL, NULL),
  ('SIGO_IN_C', 'FILTER', 'INT', 3035, NULL, '0', NULL, NULL),

  -- SIGO support points 1 to 10 ("QNAN": not set)
  ('SP', 'IN_P1X', 'FLOAT', 3101, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P1Y', 'FLOAT', 3111, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P2X', 'FLOAT', 3102, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P2Y', 'FLOAT', 3112, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P3X', 'FLOAT', 3103, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P3Y', 'FLOAT', 3113, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P4X', 'FLOAT', 3104, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P4Y', 'FLOAT', 3114, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P5X', 'FLOAT', 3105, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P5Y', 'FLOAT', 3115, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P6X', 'FLOAT', 3106, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P6Y', 'FLOAT', 3116, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P7X', 'FLOAT', 3107, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P7Y', 'FLOAT', 3117, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P8X', 'FLOAT', 3108, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P8Y', 'FLOAT', 3118, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P9X', 'FLOAT', 3109, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P9Y', 'FLOAT', 3119, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P10X', 'FLOAT', 3110, NULL, 'QNAN', 1.0, NULL),
  ('SP', 'IN_P10Y', 'FLOAT', 3120, NULL, 'QNAN', 1.0, NULL),
  -- SIGO polynomial coefficients n0 to n4
  ('POLY', 'POLY_KOEFF0', 'FLOAT', 3130, NULL, 'QNAN', 1.0, NULL),
  ('POLY', 'POLY_KOEFF1', 'FLOAT', 3131, NULL, 'QNAN', 1.0, NULL),
  ('POLY', 'POLY_KOEFF2', 'FLOAT', 3132, NULL, 'QNAN', 1.0, NULL),
  ('POLY', 'POLY_KOEFF3', 'FLOAT', 3133, NULL, 'QNAN', 1.0, NULL),
  ('POLY', 'POLY_KOEFF4', 'FLOAT', 3134, NULL, 'QNAN', 1.0, NULL),

  -- SIGO analog output: range and failure behaviour
  ('OUT_ANA', 'OUTMODE', 'ENUM', 3034, 'SIGO_OUT_UNIT', '39', NULL, NULL),
  ('OUT_ANA', 'BAA', 'FLOAT', 3040, NULL, '4.0', 1.0, 5008),
  ('OUT_ANA', 'BEA', 'FLOAT', 3041, NULL, '20.0', 1.0, 5008),
  ('OUT_ANA', 'STDVAL', 'ENUM', 3042, 'SIGO_OUT_MODE', '2', NULL, NULL),
  ('OUT_ANA', 'ERR_SENS_LOW', 'FLOAT', 3043, NULL, '3.6', 1.0, 5008),
  ('OUT_ANA', 'ERR_SENS_HIGH', 'FLOAT', 3044, NULL, '21.0', 1.0, 5008),
  ('OUT_ERR', 'ERR_SENS_SC', 'FLOAT', 3045, NULL, '21.0', 1.0, 5008),
  ('OUT_ERR', 'ERR_SENS_WB', 'FLOAT', 3046, NULL, '21.0', 1.0, 5008),

  -- SIGO relays (limit switches)
  ('RELAY', 'SW_BEHAV', 'ENUM', 3050, 'SIGO_SW_BEHAV', '0', NULL, NULL),
  ('RELAY', 'TENDENCY', 'ENUM', 3051, 'SIGO_TENDENCY', '0', NULL, NULL),
  ('RELAY', 'INVERSION', 'ENUM', 3052, 'ONOFF', '0', NULL, NULL),
  ('RELAY', 'ALARM', 'ENUM', 3053, 'ONOFF', '0', NULL, NULL),
  ('RELAY', 'HOLD', 'ENUM', 3054, 'ONOFF', '0', NULL, NULL),
  ('RELAY', 'MODE', 'ENUM', 3055, 'ONOFF', '0', NULL, NULL),
  ('RELAY', 'DELAY_ON', 'FLOAT', 3056, NULL, '0.0', 1.0, 5003),
  ('RELAY', 'DELAY_OFF', 'FLOAT', 3057, NULL, '0.0', 1.0, 5003),
  ('RELAY', 'TEND_TIME', 'FLOAT', 3058, NULL, '1.0', 1.0, 5003),
  ('RELAY', 'TEND_VALUE', 'FLOAT', 3059, NULL, '1.0', 1.0, 5007),
  ('THRES', 'THRES1', 'FLOAT', 3060, NULL, '0.0', 1.0, 5007),
  ('THRES', 'HYST1', 'FLOAT', 3061, NULL, '0.0', 1.0, 5007),
  ('THRES', 'THRES2', 'FLOAT', 3062, NULL, '0.0', 1.0, 5007),
  ('THRES', 'HYST2', 'FLOAT', 3063, NULL, '0.0', 1.0, 5007);

-- ---- Enum values ---------------------------------------------------------------------------

INSERT INTO Texts (TEXT_IDX, Text_7, Text_9) VALUES
  -- air blower relay modes (HART codes)
  (6001, 'Offen', 'open'),
  (6002, 'Geschlossen', 'closed'),
  (6003, 'Übertemperatur Öffner', 'overtemperature_nc'),
  (6004, 'Übertemperatur Schließer', 'overtemperature_no'),
  (6005, 'Untertemperatur Öffner', 'undertemperature_nc'),
  (6006, 'Untertemperatur Schließer', 'undertemperature_no'),
  -- off / on
  (6010, 'Aus', 'Off'),
  (6011, 'Ein', 'On'),
  (6012, 'Inaktiv', 'Inactive'),
  (6013, 'Aktiv', 'Active'),
  -- SIGO temperature sensors
  (6020, 'PT100', 'PT100'),
  (6021, 'PT1000', 'PT1000'),
  (6022, 'Potentiometer % (relativ)', 'Potentiometer % (relativ)'),
  (6023, 'Potentiometer (absolut)', 'Potentiometer (absolut)'),
  (6024, 'Widerstand - logarithmisches Polynom', 'Resistance - logarithmic polynomial'),
  (6025, 'Widerstand', 'Resistance'),
  (6026, 'Widerstand - Stützpunkte', 'Resistance - support points'),
  (6027, 'Widerstand - Polynom', 'Resistance - polynomial'),
  (6028, 'Thermoelement', 'Thermocouple'),
  (6029, 'Spannung - Stützpunkte', 'Voltage - support points'),
  (6030, 'Spannung - Polynom', 'Voltage - polynomial'),
  -- connections
  (6040, 'nicht verwendet', 'not used'),
  (6041, '2-Leiter', '2-wire'),
  (6042, '3-Leiter', '3-wire'),
  (6043, '4-Leiter', '4-wire'),
  (6044, 'Automatisch', 'Automatic'),
  -- thermocouple types
  (6050, 'Typ B', 'Type B'),
  (6051, 'Typ C', 'Type C'),
  (6052, 'Typ E', 'Type E'),
  (6053, 'Typ J', 'Type J'),
  (6054, 'Typ K', 'Type K'),
  (6055, 'Typ N', 'Type N'),
  (6056, 'Typ R', 'Type R'),
  (6057, 'Typ S', 'Type S'),
  (6058, 'Typ T', 'Type T'),
  -- unit codes (HART)
  (6060, '°C', '°C'),
  (6061, '°F', '°F'),
  (6062, 'Ohm', 'Ohm'),
  (6063, '%', '%'),
  (6064, 'V', 'V'),
  (6065, 'mA', 'mA'),
  -- cold-junction compensation
  (6070, 'nicht vorhanden', 'Not available'),
  (6071, 'Ein', 'On'),
  (6072, 'Aus', 'Off'),
  -- six-mode table (SIGO_AA, SIGO_ALS)
  (6080, 'Strom (mA)', 'Current (mA)'),
  (6081, 'Strom (A)', 'Current (A)'),
  (6082, 'Spannung (V)', 'Voltage (V)'),
  (6083, 'Strom (mA) Stützpunkte', 'Current (mA) Support points'),
  (6084, 'Strom (A) Stützpunkte', 'Current (A) Support points'),
  (6085, 'Spannung (V) Stützpunkte', 'Voltage (V) Support points'),
  -- four-mode table (SIGO_AALS, SIGO_AASP)
  (6090, 'Strom (mA)', 'Current (mA)'),
  (6091, 'Spannung (V)', 'Voltage (V)'),
  (6092, 'Strom (mA) Stützpunkte', 'Current (mA) Support Points'),
  (6093, 'Spannung (V) Stützpunkte', 'Voltage (V) Support Points'),
  -- AC/DC modes (SIGO_ALSA)
  (6100, 'Strom DC (50mA)', 'Current DC (50mA)'),
  (6101, 'Strom AC (50mA)', 'Current AC (50mA)'),
  (6102, 'Strom DC (2A)', 'Current DC (2A)'),
  (6103, 'Strom AC (2A)', 'Current AC (2A)'),
  (6104, 'Strom DC (5A)', 'Current DC (5A)'),
  (6105, 'Strom AC (5A)', 'Current AC (5A)'),
  (6106, 'Strom DC (10A)', 'Current DC (10A)'),
  (6107, 'Strom AC (10A)', 'Current AC (10A)'),
  (6108, 'Spannung DC (10V)', 'Voltage DC (10V)'),
  (6109, 'Spannung AC (10V)', 'Voltage AC (10V)'),
  (6110, 'Spannung DC (50V)', 'Voltage DC (50V)'),
  (6111, 'Spannung AC (50V)', 'Voltage AC (50V)'),
  (6112, 'Spannung DC (100V)', 'Voltage DC (100V)'),
  (6113, 'Spannung AC (100V)', 'Voltage AC (100V)'),
  (6114, 'Spannung DC (300V)', 'Voltage DC (300V)'),
  (6115, 'Spannung AC (300V)', 'Voltage AC (300V)'),
  (6116, 'Strom DC (mA) Stützpunkte', 'Current DC (mA) Support points'),
  (6117, 'Strom AC (mA) Stützpunkte', 'Current AC (mA) Support points'),
  (6118, 'Strom DC (2A) Stützpunkte', 'Current DC (2A) Support points'),
  (6119, 'Strom AC (2A) Stützpunkte', 'Current AC (2A) Support points'),
  (6120, 'Strom DC (5A) Stützpunkte', 'Current DC (5A) Support points'),
  (6121, 'Strom AC (5A) Stützpunkte', 'Current AC (5A) Support points'),
  (6122, 'Strom DC (10A) Stützpunkte', 'Current DC (10A) Support points'),
  (6123, 'Strom AC (10A) Stützpunkte', 'Current AC (10A) Support points'),
  (6124, 'Spannung DC (10V) Stützpunkte', 'Voltage DC (10V) Support points'),
  (6125, 'Spannung AC (10V) Stützpunkte', 'Voltage AC (10V) Support points'),
  (6126, 'Spannung DC (50V) Stützpunkte', 'Voltage DC (50V) Support points'),
  (6127, 'Spannung AC (50V) Stützpunkte', 'Voltage AC (50V) Support points'),
  (6128, 'Spannung DC (100V) Stützpunkte', 'Voltage DC (100V) Support points'),
  (6129, 'Spannung AC (100V) Stützpunkte', 'Voltage AC (100V) Support points'),
  (6130, 'Spannung DC (300V) Stützpunkte', 'Voltage DC (300V) Support points'),
  (6131, 'Spannung AC (300V) Stützpunkte', 'Voltage AC (300V) Support points'),
  -- output range unit
  (6140, 'mA', 'mA'),
  (6141, 'V', 'V'),
  -- output modes
  (6150, '0 bis 20mA', '0 to 20mA'),
  (6151, '4 bis 20mA', '4 to 20mA'),
  (6152, 'benutzerdefiniert (mA)', 'user-defined (mA)'),
  (6153, '0 bis 10V', '0 to 10V'),
  (6154, '-10 bis 10V', '-10 to 10V'),
  (6155, '2 bis 10V', '2 to 10V'),
  (6156, '0 bis 5V', '0 to 5V'),
  (6157, '1 bis 5V', '1 to 5V'),
  (6158, 'benutzerdefiniert (V)', 'user-defined (V)'),
  -- relay switching behaviour and tendency
  (6160, 'Deaktiviert', 'Deactivated'),
  (6161, 'Grenzwert', 'Limit'),
  (6162, 'Fenster', 'Window'),
  (6163, 'Tendenz', 'Tendency'),
  (6170, 'Steigend', 'Rising'),
  (6171, 'Fallend', 'Falling'),
  (6172, 'Beide', 'Both');

INSERT INTO Enums (enumSubType, value, valuetext) VALUES
  ('AB_RELAY_MODE', '16', 6001),
  ('AB_RELAY_MODE', '17', 6002),
  ('AB_RELAY_MODE', '32', 6003),
  ('AB_RELAY_MODE', '33', 6004),
  ('AB_RELAY_MODE', '48', 6005),
  ('AB_RELAY_MODE', '49', 6006),
  ('ONOFF', '0', 6010),
  ('ONOFF', '1', 6011),
  ('AB_SENSOR_ACT', '0', 6012),
  ('AB_SENSOR_ACT', '1', 6013),
  ('SIGO_SENSOR_T', '2', 6020),
  ('SIGO_SENSOR_T', '3', 6021),
  ('SIGO_SENSOR_T', '5', 6022),
  ('SIGO_SENSOR_T', '6', 6023),
  ('SIGO_SENSOR_T', '7', 6024),
  ('SIGO_SENSOR_T', '8', 6025),
  ('SIGO_SENSOR_T', '10', 6026),
  ('SIGO_SENSOR_T', '11', 6027),
  ('SIGO_SENSOR_T', '12', 6028),
  ('SIGO_SENSOR_T', '13', 6029),
  ('SIGO_SENSOR_T', '14', 6030),
  ('SIGO_CONN', '0', 6040),
  ('SIGO_CONN', '2', 6041),
  ('SIGO_CONN', '3', 6042),
  ('SIGO_CONN', '4', 6043),
  ('SIGO_CONN', '8', 6044),
  ('SIGO_CONN3', '0', 6042),
  ('SIGO_TC', '0', 6050),
  ('SIGO_TC', '1', 6051),
  ('SIGO_TC', '2', 6052),
  ('SIGO_TC', '3', 6053),
  ('SIGO_TC', '4', 6054),
  ('SIGO_TC', '5', 6055),
  ('SIGO_TC', '6', 6056),
  ('SIGO_TC', '7', 6057),
  ('SIGO_TC', '8', 6058),
  ('SIGO_UNIT', '32', 6060),
  ('SIGO_UNIT', '33', 6061),
  ('SIGO_UNIT', '37', 6062),
  ('SIGO_UNIT', '57', 6063),
  ('SIGO_UNIT', '58', 6064),
  ('SIGO_UNIT', '39', 6065),
  ('SIGO_CJC', '0', 6070),
  ('SIGO_CJC', '1', 6071),
  ('SIGO_CJC', '2', 6072),
  ('SIGO_SENSOR_A', '1', 6080),
  ('SIGO_SENSOR_A', '2', 6081),
  ('SIGO_SENSOR_A', '3', 6082),
  ('SIGO_SENSOR_A', '4', 6083),
  ('SIGO_SENSOR_A', '5', 6084),
  ('SIGO_SENSOR_A', '6', 6085),
  ('SIGO_SENSOR_B', '1', 6090),
  ('SIGO_SENSOR_B', '3', 6091),
  ('SIGO_SENSOR_B', '4', 6092),
  ('SIGO_SENSOR_B', '6', 6093),
  ('SIGO_SENSOR_C', '18', 6100),
  ('SIGO_SENSOR_C', '19', 6101),
  ('SIGO_SENSOR_C', '36', 6102),
  ('SIGO_SENSOR_C', '37', 6103),
  ('SIGO_SENSOR_C', '38', 6104),
  ('SIGO_SENSOR_C', '39', 6105),
  ('SIGO_SENSOR_C', '40', 6106),
  ('SIGO_SENSOR_C', '41', 6107),
  ('SIGO_SENSOR_C', '42', 6108),
  ('SIGO_SENSOR_C', '51', 6109),
  ('SIGO_SENSOR_C', '52', 6110),
  ('SIGO_SENSOR_C', '53', 6111),
  ('SIGO_SENSOR_C', '54', 6112),
  ('SIGO_SENSOR_C', '55', 6113),
  ('SIGO_SENSOR_C', '56', 6114),
  ('SIGO_SENSOR_C', '57', 6115),
  ('SIGO_SENSOR_C', '66', 6116),
  ('SIGO_SENSOR_C', '67', 6117),
  ('SIGO_SENSOR_C', '84', 6118),
  ('SIGO_SENSOR_C', '85', 6119),
  ('SIGO_SENSOR_C', '86', 6120),
  ('SIGO_SENSOR_C', '87', 6121),
  ('SIGO_SENSOR_C', '88', 6122),
  ('SIGO_SENSOR_C', '89', 6123),
  ('SIGO_SENSOR_C', '98', 6124),
  ('SIGO_SENSOR_C', '99', 6125),
  ('SIGO_SENSOR_C', '100', 6126),
  ('SIGO_SENSOR_C', '101', 6127),
  ('SIGO_SENSOR_C', '102', 6128),
  ('SIGO_SENSOR_C', '103', 6129),
  ('SIGO_SENSOR_C', '104', 6130),
  ('SIGO_SENSOR_C', '105', 6131),
  ('SIGO_OUT_UNIT', '39', 6140),
  ('SIGO_OUT_UNIT', '58', 6141),
  ('SIGO_OUT_MODE', '1', 6150),
  ('SIGO_OUT_MODE', '2', 6151),
  ('SIGO_OUT_MODE', '3', 6152),
  ('SIGO_OUT_MODE', '4', 6153),
  ('SIGO_OUT_MODE', '5', 6154),
  ('SIGO_OUT_MODE', '6', 6155),
  ('SIGO_OUT_MODE', '7', 6156),
  ('SIGO_OUT_MODE', '8', 6157),
  ('SIGO_OUT_MODE', '9', 6158),
  ('SIGO_SW_BEHAV', '0', 6160),
  ('SIGO_SW_BEHAV', '1', 6161),
  ('SIGO_SW_BEHAV', '2', 6162),
  ('SIGO_SW_BEHAV', '3', 6163),
  ('SIGO_TENDENCY', '0', 6170),
  ('SIGO_TENDENCY', '1', 6171),
  ('SIGO_TENDENCY', '2', 6172);

COMMIT;
