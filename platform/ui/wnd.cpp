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

// Multi-line edits hold "\r\n" line ends as on the platform; Qt's text box uses "\n".
QString FromPlatformLines(const std::string& text)
{
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string ToPlatformLines(const QString& text)
{
    return QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
}

}  // namespace

void CWnd::SetWindowText(const std::string& text)
{
    if (widget == nullptr)
        return;
    const QString qtext = QString::fromStdString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(qtext);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        box->setPlainText(FromPlatformLines(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(qtext);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(qtext);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(qtext);
    } else {
        widget->setWindowTitle(qtext);
        return;
    }
    if ((qobject_cast<QLineEdit*>(widget) != nullptr || qobject_cast<QPlainTextEdit*>(widget) != nullptr) &&
        dialog != nullptr)
        dialog->RouteNotification(EN_CHANGE, controlId);
}

std::string CWnd::GetWindowText() const
{
    if (widget == nullptr)
        return {};
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text().toStdString();
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        return ToPlatformLines(box->toPlainText());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title().toStdString();
    if (auto* address = dynamic_cast<IpAddressWidget*>(widget))
        return address->Text().toStdString();
    return widget->windowTitle().toStdString();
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
