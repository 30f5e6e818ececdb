#include "StatusWindow.h"

#include "FocusedKeyButton.h"
#include "FormControl.h"
#include "FormFonts.h"
#include "LinkLiveness.h"
#include "StatusWindowLayout.h"
#include "Twips.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <memory>

namespace gravlink {

namespace {

QWidget *makeControl(StatusControlKind kind, QWidget *parent)
{
    switch (kind) {
    case StatusControlKind::Label:
        return new QLabel(parent);
    case StatusControlKind::CommandLabel:
        return new links::LinkLabel(parent);
    case StatusControlKind::TextField:
        return new QLineEdit(parent);
    case StatusControlKind::LinkField:
        return new links::LinkLineEdit(parent);
    case StatusControlKind::CheckBox:
        return new QCheckBox(parent);
    case StatusControlKind::Button:
        // Pressed by Space, Return and Enter while it has the focus.
        return new forms::FocusedKeyButton(parent);
    }
    return nullptr;
}

void applyLook(QLineEdit *field, StatusLook look)
{
    const auto red = [field] {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, QColor(255, 0, 0));
        field->setPalette(palette);
        field->setAlignment(Qt::AlignCenter);
    };
    switch (look) {
    case StatusLook::Plain:
        break;
    case StatusLook::BigRedBold:
        field->setFont(forms::sansFont(27.75, true));
        red();
        break;
    case StatusLook::RedBold:
        field->setFont(forms::sansFont(24, true));
        red();
        break;
    case StatusLook::Big:
        field->setFont(forms::sansFont(24));
        break;
    }
}

template <typename T> T *control(QWidget *window, const char *name)
{
    return window->findChild<T *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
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

QRect StatusWindow::clientAreaInPixels(qreal dpiX, qreal dpiY)
{
    return forms::twipsToPixels(kStatusClientAreaTwips, dpiX, dpiY);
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
    setFont(forms::dialogFont());

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        m_dpiX = screen->logicalDotsPerInchX();
        m_dpiY = screen->logicalDotsPerInchY();
    }
    for (const StatusControl &entry : statusWindowControls()) {
        QWidget *widget = makeControl(entry.kind, this);
        if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            field->setReadOnly(entry.locked);
            applyLook(field, entry.look);
        }
        if (auto *linkField = qobject_cast<links::LinkLineEdit *>(widget))
            ShowAtNextPass(*linkField);
        forms::placeControl(widget, entry.control, m_dpiX, m_dpiY);
    }

    m_txtOstrelWaage = control<QLineEdit>(this, "txtOstrelWaage");
    m_txtOstrelregistry = control<QLineEdit>(this, "txtOstrelregistry");
    m_Label_Execute = control<links::LinkLabel>(this, "Label_Execute");
    m_txtMESSWERT = control<links::LinkLineEdit>(this, "txtMESSWERT");
    m_txtMASSEINHSW = control<links::LinkLineEdit>(this, "txtMASSEINHSW");
    m_TxtWaagenId = control<links::LinkLineEdit>(this, "TxtWaagenId");
    m_txtGewichtnummer = control<links::LinkLineEdit>(this, "txtGewichtnummer");
    m_Error = control<QLabel>(this, "Error");
    m_Errortext = control<links::LinkLineEdit>(this, "Errortext");
    m_ErrorId = control<links::LinkLineEdit>(this, "ErrorId");
    m_chkUnvisible = control<QCheckBox>(this, "chkUnvisible");
    m_cmdENDE = control<QPushButton>(this, "cmdENDE");

    // The command label's caption is its link's text; the link setup puts
    // the command object's name behind it, which must show whole as well.
    m_Label_Execute->link().setText(m_Label_Execute->text());
    connect(&m_Label_Execute->link(), &links::LinkField::changed, m_Label_Execute,
            [this] { forms::fitCaption(m_Label_Execute); });
    // The one field with a link time-out of its own: 20 tenths of a second.
    m_txtMESSWERT->link().setTimeoutTenths(20);
    for (links::LinkField *link :
         {&m_Label_Execute->link(), &m_txtMESSWERT->link(), &m_txtMASSEINHSW->link(),
          &m_TxtWaagenId->link(), &m_txtGewichtnummer->link(), &m_Errortext->link(),
          &m_ErrorId->link()})
        link->setLivenessSeconds(kIdleLivenessSeconds);
    m_chkUnvisible->setChecked(true);

    const auto order = statusFocusOrder();
    QWidget *previous = nullptr;
    for (const char *name : order) {
        QWidget *widget = control<QWidget>(this, name);
        widget->setFocusPolicy(Qt::StrongFocus);
        if (previous) {
            setTabOrder(previous, widget);
        }
        previous = widget;
    }
    control<QWidget>(this, order.front())->setFocus();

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
