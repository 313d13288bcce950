// Configuration files of the simulated devices, as the program writes them.
#pragma once

// The air blower's file of the simulated blower's values.
inline constexpr const char* kSimulatedAirBlowerFile =
    "<?xml version=\"1.0\" ?>\n"
    "<Device id=\"ZEPA-AB-I\" fileVersion=\"1.0\">\n"
    "    <DeviceIdentification date=\"05 April, 2019\" message=\"AIR BLOWER HALL 3               \" "
    "protocolVersion=\"16\"/>\n"
    "    <GeneralSettings>\n"
    "        <AveragingTime value=\"300\"/>\n"
    "        <BlowerMaintenanceInterval value=\"525600\"/>\n"
    "    </GeneralSettings>\n"
    "    <OutputSettings>\n"
    "        <AlarmRelay operationMode=\"overtemperature_nc\" switchingThreshold=\"45.0\" hysteresis=\"-2.5\"/>\n"
    "        <ClimateRelay operationMode=\"undertemperature_no\" switchingThreshold=\"35.099998474121094\" "
    "hysteresis=\"-1.0\"/>\n"
    "        <AlarmTrigger underOverTemperature=\"true\" sensorError=\"true\" underOverVoltage=\"true\" "
    "outputOpenCircuit=\"false\" outputOverload=\"false\"/>\n"
    "        <Blower currentMax=\"1800\" currentMin=\"250\"/>\n"
    "    </OutputSettings>\n"
    "    <TemperatureSettings>\n"
    "        <Sensor1 active=\"true\" threshold=\"35.0\" hysteresis=\"-5.0\"/>\n"
    "        <Sensor2 active=\"true\" threshold=\"40.0\" hysteresis=\"-5.0\"/>\n"
    "        <Sensor3 active=\"false\" threshold=\"35.0\" hysteresis=\"-5.0\"/>\n"
    "    </TemperatureSettings>\n"
    "</Device>\n";

// The piezo buzzer's file of the simulated buzzer's values: exchange operation, t_3 switched
// off, 800 Hz and 2400 Hz, volume 7.
inline constexpr const char* kSimulatedPiezoBuzzerFile =
    "<?xml version=\"1.0\" ?>\n"
    "<PiezoBuzzer version=\"1.0\">\n"
    "    <GlobalData>\n"
    "        <GlobalNote val=\"Author: Date: Remark:\"/>\n"
    "    </GlobalData>\n"
    "    <DeviceData>\n"
    "        <ParameterSet majorVersion=\"1\" minorVersion=\"0\">\n"
    "            <Operational mode=\"2\">\n"
    "                <T1 val=\"500\" unit=\"0\" note=\"\"/>\n"
    "                <T2 val=\"2000\" unit=\"1\" note=\"\"/>\n"
    "                <T3 val=\"0\" unit=\"4\" note=\"\"/>\n"
    "                <F1 val=\"800\" unit=\"1\" note=\"\"/>\n"
    "                <F2 val=\"2400\" unit=\"3\" note=\"\"/>\n"
    "            </Operational>\n"
    "            <General>\n"
    "                <Volume val=\"7\"/>\n"
    "            </General>\n"
    "        </ParameterSet>\n"
    "        <ChecksumParameterSet>178</ChecksumParameterSet>\n"
    "    </DeviceData>\n"
    "    <ChecksumKonfData>5918</ChecksumKonfData>\n"
    "</PiezoBuzzer>\n";
