#include "RequestTestSupport.h"

#include "HuDataStructures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace gravlink::testing {

QByteArray RequestLine(const QByteArray &scaleName, const QByteArray &reserved)
{
    QByteArray line(kWeightLineLength, 'x');
    QByteArray name = scaleName.left(10);
    name.append(QByteArray(10 - name.size(), ' '));
    line.replace(78, 10, name);
    // A null reserved leaves the x filler in place, while an empty but non-null one writes 20
    // blanks.
    if (!reserved.isNull()) {
        QByteArray r = reserved.left(20);
        r.append(QByteArray(20 - r.size(), ' '));
        line.replace(18, 20, r);
    }
    return line;
}

const char *TableOnlyVell::itGetLine(uint32_t table, int32_t line)
{
    auto it = lines.find(table);
    if (line != 1 || it == lines.end()) {
        return nullptr;
    }
    return it->second.constData();
}

char *TableOnlyVell::itGupLine(uint32_t table, int32_t line)
{
    auto it = lines.find(table);
    if (line != 1 || it == lines.end() || noLineForUpdate) {
        return nullptr;
    }
    return it->second.data();
}

MessageBoxAnswerer::MessageBoxAnswerer(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
    m_timer.start();
}

// Polled by the timer, which keeps firing inside a modal box's own event loop. The hook runs
// before the click, while the box is still open.
void MessageBoxAnswerer::answer()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
        return;
    }
    texts << box->text();
    titles << box->windowTitle();
    if (onBox) {
        onBox(box->text());
    }
    if (QAbstractButton *ok = box->button(QMessageBox::Ok)) {
        ok->click();
    } else {
        box->reject();
    }
}

} // namespace gravlink::testing
