#pragma once

#include <QList>
#include <QString>

namespace gravlink::gravwedge {

// A hidraw node whose report descriptor declares a weighing device.
struct HidScaleInfo
{
    QString node;   // /dev/hidraw3
    QString name;   // the device's product name as the kernel gives it (HID_NAME), may be empty
    QString hidId;  // bus:vendor:product as the kernel gives it (HID_ID), may be empty
    QString sysDir; // <sysRoot>/class/hidraw/hidraw3
};

// Finds the HID point-of-sale scales among the hidraw nodes: every
// <sysRoot>/class/hidraw/<node>/device/report_descriptor that declares the
// weighing-device usage page; the node is <devRoot>/<node>. Nodes whose
// descriptor cannot be read (permissions, gone meanwhile) are skipped.
// Sorted by node name. The roots are parameters so that a test can lay out
// a tree of its own; the program passes "/sys" and "/dev".
QList<HidScaleInfo> findHidScales(const QString &sysRoot = QStringLiteral("/sys"),
                                  const QString &devRoot = QStringLiteral("/dev"));

} // namespace gravlink::gravwedge
