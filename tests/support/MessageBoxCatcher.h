#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// While it lives, answers every message box the code under test opens: it
// records the box's title, text, icon and buttons and clicks OK. A box that
// is not the active modal widget is recorded as not modal and closed too, so
// that a wrong box fails the test instead of hanging it.
class MessageBoxCatcher : public QObject
{
public:
    struct Message
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        bool modal = false;
    };

    MessageBoxCatcher()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxCatcher::answer);
        m_timer.start();
    }

    QList<Message> messages;

    QStringList texts() const
    {
        QStringList all;
        for (const Message &m : messages)
            all << m.text;
        return all;
    }

    QStringList titles() const
    {
        QStringList all;
        for (const Message &m : messages)
            all << m.title;
        return all;
    }

private:
    void answer()
    {
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        bool modal = box != nullptr;
        if (!box) {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *candidate = qobject_cast<QMessageBox *>(w); candidate && w->isVisible())
                    box = candidate;
            }
        }
        if (!box || !box->isVisible() || m_answered.contains(box))
            return;
        m_answered << box;
        messages << Message{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                            modal && box->isModal()};
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_answered;
};
