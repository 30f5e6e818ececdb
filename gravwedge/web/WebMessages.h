#pragma once

#include "ScaleEvents.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace gravlink::gravwedge::web {

// The JSON objects of the web face (docs/web-api.md): a reading is the same
// object in GET /api/v1/scales/NAME and in a WebSocket "reading" message
// (which adds "type" first).
QByteArray readingJson(const ScaleSnapshot &snapshot, qint64 nowMs, const char *type = nullptr);
QJsonObject weighingObject(const Weighing &weighing);
// "stable", "moving" or "no-weight": what the station page shows.
QString weightState(const ScaleSnapshot &snapshot);
// {"error": {"code": code, "text": text}}
QByteArray errorBody(const char *code, const QString &text);
QByteArray compact(const QJsonObject &object);

} // namespace gravlink::gravwedge::web
