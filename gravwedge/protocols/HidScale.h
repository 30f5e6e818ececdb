#pragma once

#include "ScaleReading.h"

#include <QByteArray>

namespace gravlink::gravwedge {

// True when a HID report descriptor (as read from /sys/class/hidraw/*/device/report_descriptor)
// declares the weighing-device usage page 0x8D in any Usage Page item. The descriptor is
// walked item by item (short items of 0, 1, 2 or 4 data bytes, long items skipped by their
// length); a usage given as a 32-bit extended usage with page 0x8D counts too. A cut or
// malformed descriptor gives false. Any thread may call it.
bool isHidScaleDescriptor(const QByteArray &reportDescriptor);

// The scale data report of a point-of-sale scale: 6 bytes, report id 3, status, unit code,
// signed power-of-ten exponent, weight as unsigned 16-bit little endian. The reading has
// kind Weight with weight = value x 10^exponent as decimal text ("1.250", "1250", "0.05");
// statuses fault, stable at zero, in motion, stable, under zero, over weight, needs
// calibration, needs re-zeroing. A report of another size or id, or an unknown status, is an
// Error reading. Fields as for the presets: 1 report id, 2 status code, 3 empty, 4 weight,
// 5 unit, 6 the report in hex. Any thread may call it.
ScaleReading decodeHidScaleReport(const QByteArray &report);

inline constexpr int HidScaleReportSize = 6;
inline constexpr unsigned char HidScaleDataReportId = 3;

} // namespace gravlink::gravwedge
