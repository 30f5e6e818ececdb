#pragma once

#include "LinkLabel.h"
#include "LinkLineEdit.h"
#include "ServerState.h"

#include <QRect>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gravlink {

// The server's one window, DISPLAY. It holds the links to the scale program
// in its six value fields and the command label, and shows what they bring.
// Its handlers write only state.EndRequested and state.CounterNotified.
//
// Created hidden; only the server's thread may use it. Closing it by its
// close box only hides it.
class StatusWindow : public QWidget
{
    Q_OBJECT

public:
    // The topic under which the window would be known to other programs; it
    // serves no links.
    static constexpr const char *kTopicName = "Display";
    static constexpr const char *kCaption = "Connection Scale & Ostrel: DDE (32 bit)";
    // The text of true that Error shows once the error number has changed.
    static constexpr const char *kTrueText = "True";

    explicit StatusWindow(ServerState &state, QWidget *parent = nullptr);
    ~StatusWindow() override;

    // The client area as placed on the screen (kStatusClientAreaTwips).
    static QRect clientAreaInPixels(qreal dpiX, qreal dpiY);

    links::LinkLineEdit &txtMESSWERT() { return *m_txtMESSWERT; }
    links::LinkLineEdit &txtMASSEINHSW() { return *m_txtMASSEINHSW; }
    links::LinkLineEdit &TxtWaagenId() { return *m_TxtWaagenId; }
    links::LinkLineEdit &txtGewichtnummer() { return *m_txtGewichtnummer; }
    links::LinkLineEdit &Errortext() { return *m_Errortext; }
    links::LinkLineEdit &ErrorId() { return *m_ErrorId; }
    links::LinkLabel &Label_Execute() { return *m_Label_Execute; }
    QLineEdit &txtOstrelWaage() { return *m_txtOstrelWaage; }
    QLineEdit &txtOstrelregistry() { return *m_txtOstrelregistry; }
    QCheckBox &chkUnvisible() { return *m_chkUnvisible; }
    QPushButton &cmdENDE() { return *m_cmdENDE; }
    QLabel &Error() { return *m_Error; }

    // chkUnvisible's value: 1 checked, 0 unchecked.
    int unvisibleValue() const;
    void setUnvisibleValue(int value);

private:
    void onEndClicked();
    void onErrorIdChanged();
    void onCounterNotified();
    void onWeightChanged();

    ServerState &m_state;
    qreal m_dpiX = 96;
    qreal m_dpiY = 96;

    QLineEdit *m_txtOstrelWaage = nullptr;
    QLineEdit *m_txtOstrelregistry = nullptr;
    links::LinkLabel *m_Label_Execute = nullptr;
    links::LinkLineEdit *m_txtMESSWERT = nullptr;
    links::LinkLineEdit *m_txtMASSEINHSW = nullptr;
    links::LinkLineEdit *m_TxtWaagenId = nullptr;
    links::LinkLineEdit *m_txtGewichtnummer = nullptr;
    QLabel *m_Error = nullptr;
    links::LinkLineEdit *m_Errortext = nullptr;
    links::LinkLineEdit *m_ErrorId = nullptr;
    QCheckBox *m_chkUnvisible = nullptr;
    QPushButton *m_cmdENDE = nullptr;
};

// Makes the status window at its first use, as the server has no window
// before its first weight request. Only the server's thread may call it.
class StatusWindowHolder
{
public:
    explicit StatusWindowHolder(ServerState &state);
    ~StatusWindowHolder();

    // The window, created now if it does not exist yet; a new window is
    // shown at once only when its chkUnvisible is unchecked.
    StatusWindow &window();
    bool isCreated() const { return m_window != nullptr; }

private:
    ServerState &m_state;
    std::unique_ptr<StatusWindow> m_window;
};

} // namespace gravlink
