#include "StatusWindow.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <cmath>
#include <memory>

namespace gravlink {

namespace {

constexpr int kTwipsPerInch = 1440;

// Debian ships no "Arial" nor "MS Sans Serif"; Liberation Sans has the same
// metrics as the first and is a plain sans face for the second.
const char *const kSansFamily = "Liberation Sans";

// Pressed by Space, and also by Return and Enter while it has the focus, as
// a focused button is on the desktops this window was laid out for; a plain
// button outside a dialog ignores those two keys.
class FocusedKeyButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->isAutoRepeat()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QFont sansFont(qreal pointSize, bool bold)
{
    QFont font(QString::fromLatin1(kSansFamily));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void makeRed(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, QColor(255, 0, 0));
    widget->setPalette(palette);
}

// The field shows its link's text from the next pass of the event loop on,
// instead of inside the change: laying a text out in the window's large
// fonts costs more than a reply's whole round trip, and a reply that a new
// running number releases must leave before the window shows it. Everything
// of the server reads the link's text, which changes at once; several
// changes in a row are shown once. What the operator types still becomes
// the link's text at once.
void ShowAtNextPass(links::LinkLineEdit &field)
{
    links::LinkField *link = &field.link();
    QObject::disconnect(link, &links::LinkField::changed, &field, nullptr);
    auto queued = std::make_shared<bool>(false);
    QObject::connect(link, &links::LinkField::changed, &field, [&field, link, queued] {
        if (*queued)
            return;
        *queued = true;
        QMetaObject::invokeMethod(
            &field,
            [&field, link, queued] {
                *queued = false;
                if (field.text() != link->text())
                    field.setText(link->text());
            },
            Qt::QueuedConnection);
    });
}

} // namespace

int TwipsToPixels(int twips, qreal logicalDpi)
{
    return static_cast<int>(std::lround(twips * logicalDpi / kTwipsPerInch));
}

QRect TwipsToPixels(int left, int top, int width, int height, qreal dpiX, qreal dpiY)
{
    return QRect(TwipsToPixels(left, dpiX), TwipsToPixels(top, dpiY), TwipsToPixels(width, dpiX),
                 TwipsToPixels(height, dpiY));
}

QRect StatusWindow::clientAreaInPixels(qreal dpiX, qreal dpiY)
{
    return TwipsToPixels(3720, 3555, 7995, 4290, dpiX, dpiY);
}

StatusWindow::StatusWindow(ServerState &state, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_state(state)
{
    setObjectName(QStringLiteral("DISPLAY"));
    setWindowTitle(QString::fromLatin1(kCaption));
    // The server never runs the application's event loop; closing this
    // window must neither quit anything nor end the server.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The places were laid out for a narrow 8.25-point dialog font; the
    // desktop's default face is often wider and would cut the captions.
    setFont(sansFont(8.25, false));

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        m_dpiX = screen->logicalDotsPerInchX();
        m_dpiY = screen->logicalDotsPerInchY();
    }
    const auto place = [this](QWidget *widget, const char *name, int left, int top, int width,
                              int height) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(TwipsToPixels(left, top, width, height, m_dpiX, m_dpiY));
    };
    const auto label = [this, &place](const char *name, const char *caption, int left, int top,
                                      int width, int height) {
        auto *widget = new QLabel(QString::fromUtf8(caption), this);
        widget->setTextFormat(Qt::PlainText);
        widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget->setWordWrap(true);
        place(widget, name, left, top, width, height);
        return widget;
    };
    const auto linkField = [this, &place](const char *name, int left, int top, int width,
                                          int height) {
        auto *widget = new links::LinkLineEdit(this);
        ShowAtNextPass(*widget);
        widget->setReadOnly(true);
        place(widget, name, left, top, width, height);
        return widget;
    };

    m_Label4 = label("Label4", "Scalename in Ostrel", 240, 240, 1095, 375);
    m_txtOstrelWaage = new QLineEdit(this);
    m_txtOstrelWaage->setReadOnly(true);
    place(m_txtOstrelWaage, "txtOstrelWaage", 1440, 240, 1095, 375);
    m_label5 = label("label5", "Registry:", 240, 840, 1095, 495);
    m_txtOstrelregistry = new QLineEdit(this);
    m_txtOstrelregistry->setReadOnly(true);
    place(m_txtOstrelregistry, "txtOstrelregistry", 1440, 720, 1095, 375);

    m_Label_Execute = new links::LinkLabel(this);
    // The caption carries a name from the settings: shown as it stands,
    // never read as markup.
    m_Label_Execute->setTextFormat(Qt::PlainText);
    m_Label_Execute->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_Label_Execute->setWordWrap(true);
    m_Label_Execute->link().setText(QStringLiteral("Execute-Object:"));
    place(m_Label_Execute, "Label_Execute", 3600, 360, 2295, 735);

    m_Label1 = label("Label1", "GrossWeight:", 120, 1320, 2295, 375);
    m_txtMESSWERT = linkField("txtMESSWERT", 120, 1680, 2775, 780);
    m_txtMESSWERT->setFont(sansFont(27.75, true));
    m_txtMESSWERT->setAlignment(Qt::AlignCenter);
    makeRed(m_txtMESSWERT);
    // The one field with a link time-out of its own: 20 tenths of a second.
    m_txtMESSWERT->link().setTimeoutTenths(20);

    m_Einheit = label("Einheit", "Unit:", 3120, 1320, 2055, 255);
    m_txtMASSEINHSW = linkField("txtMASSEINHSW", 3120, 1680, 2895, 855);
    m_txtMASSEINHSW->setFont(sansFont(24, true));
    m_txtMASSEINHSW->setAlignment(Qt::AlignCenter);
    makeRed(m_txtMASSEINHSW);

    m_Label2 = label("Label2", "Scale-Identification", 120, 2520, 2535, 255);
    m_TxtWaagenId = linkField("TxtWaagenId", 120, 2880, 2775, 735);
    m_TxtWaagenId->setFont(sansFont(24, false));

    m_Label3 = label("Label3", "Current check number:", 3120, 2640, 2775, 255);
    m_txtGewichtnummer = linkField("txtGewichtnummer", 3120, 2880, 2895, 735);
    m_txtGewichtnummer->setFont(sansFont(24, false));

    m_Error = label("Error", "Error:", 120, 3840, 975, 255);
    m_Errortext = linkField("Errortext", 1440, 3720, 4575, 495);
    m_ErrorId = linkField("ErrorId", 6120, 3720, 495, 495);
    m_ErrorId->setReadOnly(false);

    // Both lie below the client area: reachable by keyboard only.
    m_chkUnvisible = new QCheckBox(QStringLiteral("Unvisible"), this);
    m_chkUnvisible->setChecked(true);
    place(m_chkUnvisible, "chkUnvisible", 0, 4440, 1575, 255);
    m_cmdENDE = new FocusedKeyButton(QStringLiteral("Beenden"), this);
    place(m_cmdENDE, "cmdENDE", 2160, 4440, 1695, 495);

    QWidget *const focusOrder[] = {
        m_txtMESSWERT,      m_cmdENDE,        m_chkUnvisible,      m_txtMASSEINHSW, m_TxtWaagenId,
        m_txtGewichtnummer, m_txtOstrelWaage, m_txtOstrelregistry, m_Errortext,     m_ErrorId};
    for (QWidget *widget : focusOrder) {
        widget->setFocusPolicy(Qt::StrongFocus);
    }
    for (std::size_t i = 1; i < std::size(focusOrder); ++i) {
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    }
    m_txtMESSWERT->setFocus();

    const QRect client = clientAreaInPixels(m_dpiX, m_dpiY);
    setFixedSize(client.size());
    setGeometry(client);

    connect(m_cmdENDE, &QPushButton::clicked, this, &StatusWindow::onEndClicked);
    connect(&m_ErrorId->link(), &links::LinkField::changed, this, &StatusWindow::onErrorIdChanged);
    connect(&m_txtGewichtnummer->link(), &links::LinkField::notified, this,
            &StatusWindow::onCounterNotified);
    connect(&m_txtMESSWERT->link(), &links::LinkField::changed, this,
            &StatusWindow::onWeightChanged);
    // A lost link leaves its last value in the field; the window must not
    // show as current what a scale program that went away last sent.
    for (links::LinkLineEdit *field :
         {m_txtMESSWERT, m_txtMASSEINHSW, m_TxtWaagenId, m_txtGewichtnummer}) {
        links::LinkField *link = &field->link();
        connect(link, &links::LinkField::linkLost, this, [link] { link->setText(QString()); });
    }
}

StatusWindow::~StatusWindow() = default;

int StatusWindow::unvisibleValue() const
{
    return m_chkUnvisible->isChecked() ? 1 : 0;
}

void StatusWindow::setUnvisibleValue(int value)
{
    m_chkUnvisible->setChecked(value != 0);
}

void StatusWindow::onEndClicked()
{
    m_state.EndRequested = 1;
}

void StatusWindow::onErrorIdChanged()
{
    // A refused switch (no scale program answers, or the operator typed while
    // no link can be opened) leaves the link closed; the caption still
    // changes, since the error number did.
    m_ErrorId->link().setMode(links::LinkField::Automatic);
    m_Error->setText(QString::fromLatin1(kTrueText));
}

void StatusWindow::onCounterNotified()
{
    // The switch puts the new running number into the field before the flag
    // is set, so the acquisition reads it right after its wait. If the switch
    // is refused the link is gone for good; the flag is set all the same so
    // that a request does not wait forever, and the number is then sent
    // blank, as the value of any link that is not live.
    m_txtGewichtnummer->link().setMode(links::LinkField::Automatic);
    m_state.CounterNotified = true;
}

void StatusWindow::onWeightChanged()
{
    // Runs inside the change itself, so that the acquisition never reads a
    // weight with a carriage return; the cut raises the change once more and
    // then finds none.
    links::LinkField &link = m_txtMESSWERT->link();
    const QString text = link.text();
    const qsizetype cr = text.indexOf(QLatin1Char('\r'));
    if (cr >= 0) {
        link.setText(text.left(cr));
    }
}

StatusWindowHolder::StatusWindowHolder(ServerState &state) : m_state(state)
{
}

StatusWindowHolder::~StatusWindowHolder() = default;

StatusWindow &StatusWindowHolder::window()
{
    if (!m_window) {
        m_window = std::make_unique<StatusWindow>(m_state);
        if (m_window->unvisibleValue() == 0) {
            m_window->show();
        }
    }
    return *m_window;
}

} // namespace gravlink
