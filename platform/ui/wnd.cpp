#include "platform/ui/wnd.h"

#include "platform/ui/dialog.h"
#include "platform/ui/ip_address_widget.h"
#include "platform/ui/prompts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

DWORD messagePos = 0;

// The bytes the program last set as a widget's text.
constexpr const char* kSetTextProperty = "vmdSetText";

// Bytes as the widget shows them: UTF-8, with "\r\n" line ends in a multi-line edit as on the
// platform (Qt's text box uses "\n"). Bytes that are no UTF-8 show as U+FFFD.
QString Shown(const QWidget* widget, const std::string& text)
{
    QString shown = QString::fromStdString(text);
    if (qobject_cast<const QPlainTextEdit*>(widget) != nullptr)
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

std::string Bytes(const QWidget* widget, const QString& shown)
{
    if (qobject_cast<const QPlainTextEdit*>(widget) != nullptr)
        return QString(shown).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
    return shown.toStdString();
}

QString CurrentText(const QWidget* widget)
{
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* box = qobject_cast<const QPlainTextEdit*>(widget))
        return box->toPlainText();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    return widget->windowTitle();
}

}  // namespace

void CWnd::SetWindowText(const std::string& text)
{
    if (widget == nullptr)
        return;
    widget->setProperty(kSetTextProperty, QByteArray::fromStdString(text));
    const QString shown = Shown(widget, text);
    bool notify = false;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(shown);
        notify = true;
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        box->setPlainText(shown);
        notify = true;
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(shown);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(shown);
    } else {
        widget->setWindowTitle(shown);
    }
    if (notify && dialog != nullptr)
        dialog->RouteNotification(EN_CHANGE, controlId);
}

std::string CWnd::GetWindowText() const
{
    if (widget == nullptr)
        return {};
    if (auto* address = dynamic_cast<const IpAddressWidget*>(widget))
        return address->Text().toStdString();
    // A text shown as it was set reads back with the bytes it was set with, also when they could
    // not be shown faithfully.
    const QString current = CurrentText(widget);
    const QVariant set = widget->property(kSetTextProperty);
    if (set.isValid() && Shown(widget, set.toByteArray().toStdString()) == current)
        return set.toByteArray().toStdString();
    return Bytes(widget, current);
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (widget == nullptr)
        return FALSE;
    const BOOL wasDisabled = widget->isEnabled() ? FALSE : TRUE;
    widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

void CWnd::SetFocus()
{
    if (widget != nullptr)
        widget->setFocus(Qt::OtherFocusReason);
}

int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    return ShowMessageBox(this, text, caption, type);
}

void CWnd::ScreenToClient(POINT* point) const
{
    if (widget == nullptr)
        return;
    QWidget* area = widget;
    if (auto* view = qobject_cast<QAbstractItemView*>(widget))
        area = view->viewport();
    const QPoint local = area->mapFromGlobal(QPoint(point->x, point->y));
    point->x = local.x();
    point->y = local.y();
}

void CWnd::Attach(QWidget* attached, int id, CDialog* owner)
{
    widget = attached;
    controlId = id;
    dialog = owner;
}

DWORD GetMessagePos()
{
    return messagePos;
}

void SetMessagePos(POINT screen)
{
    messagePos = (static_cast<DWORD>(static_cast<uint16_t>(screen.y)) << 16) | static_cast<uint16_t>(screen.x);
}
