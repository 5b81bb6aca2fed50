#include "platform/ui/dialog.h"

#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/image_pixmap.h"
#include "platform/ui/resource_module.h"

#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace {

// Escape and the close box reach the dialog's IDCANCEL command.
class DialogWindow : public QDialog {
public:
    DialogWindow(QWidget* parent, CDialog* dialog) : QDialog(parent), dialog(dialog) {}

    void reject() override { dialog->RouteNotification(BN_CLICKED, IDCANCEL); }

private:
    CDialog* dialog;
};

Qt::WindowFlags FlagsOf(const DialogResource& resource)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((resource.style & WS_SYSMENU) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((resource.style & WS_MINIMIZEBOX) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

void AddMenuItems(QMenu* menu, const std::vector<MenuItemResource>& items, CDialog* dialog)
{
    for (const MenuItemResource& item : items) {
        if (!item.items.empty()) {
            AddMenuItems(menu->addMenu(QString::fromUtf8(item.text)), item.items, dialog);
        } else if ((item.flags & MF_MENUBARBREAK) != 0) {
            // Qt's menus have no columns: the break is an empty row that cannot be chosen.
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setData(item.commandId);
            action->setEnabled(false);
        } else if (item.text == nullptr || *item.text == '\0') {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setData(item.commandId);
            QObject::connect(action, &QAction::triggered, action,
                             [dialog, id = item.commandId] { dialog->RouteNotification(BN_CLICKED, static_cast<int>(id)); });
        }
    }
}

QMenuBar* CreateMenuBar(const MenuResource& resource, QWidget* parent, CDialog* dialog)
{
    auto* bar = new QMenuBar(parent);
    for (const MenuItemResource& popup : resource.popups)
        AddMenuItems(bar->addMenu(QString::fromUtf8(popup.text)), popup.items, dialog);
    return bar;
}

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : templateId(templateId), parentWindow(parent) {}

CDialog::~CDialog()
{
    // The subclassed members belonged to the derived dialog and are gone already.
    subclassed.clear();
    DestroyWindow();
}

bool CDialog::Build(CWnd* parent)
{
    DestroyWindow();
    const DialogResource* resource = FindDialogResource(templateId);
    if (resource == nullptr)
        return false;
    QWidget* parentWidget = parent != nullptr ? parent->GetWidget() : nullptr;
    window = new DialogWindow(parentWidget, this);
    window->setWindowFlags(FlagsOf(*resource));
    window->setWindowTitle(QString::fromUtf8(resource->caption));
    const QFont font = DialogFont(resource->fontName, resource->fontPointSize);
    window->setFont(font);
    const DialogBaseUnits units = BaseUnitsOf(font);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (const MenuResource* menuResource = resource->menuId != 0 ? FindMenuResource(resource->menuId) : nullptr) {
        QMenuBar* bar = CreateMenuBar(*menuResource, window, this);
        layout->setMenuBar(bar);
        menu = std::make_unique<CMenu>(bar);
    }
    auto* client = new QWidget(window);
    client->setFixedSize(DialogUnitsToPixelsX(units, resource->cx), DialogUnitsToPixelsY(units, resource->cy));
    layout->addWidget(client);

    QLabel* pendingMnemonic = nullptr;
    for (const ControlResource& control : resource->controls) {
        QWidget* widget = CreateControl(control, client, units, this);
        // A static text's mnemonic moves the focus to the control that follows it.
        if (pendingMnemonic != nullptr && widget->focusPolicy() != Qt::NoFocus) {
            pendingMnemonic->setBuddy(widget);
            pendingMnemonic = nullptr;
        }
        if (control.kind == ControlKind::Static && std::string_view(control.text).find('&') != std::string_view::npos)
            pendingMnemonic = qobject_cast<QLabel*>(widget);
        if (control.id != IDC_STATIC && items.find(control.id) == items.end()) {
            auto item = std::make_unique<CWnd>();
            item->Attach(widget, control.id, this);
            items.emplace(control.id, std::move(item));
        }
    }
    Attach(window, 0, this);
    return true;
}

void CDialog::Open()
{
    ended = false;
    result = -1;
    const BOOL focusFirst = OnInitDialog();
    if (ended)
        return;
    window->show();
    if (focusFirst)
        FocusFirstTabStop();
}

void CDialog::FocusFirstTabStop()
{
    const DialogResource* resource = FindDialogResource(templateId);
    for (const ControlResource& control : resource->controls) {
        CWnd* item = (control.style & WS_TABSTOP) != 0 ? GetDlgItem(control.id) : nullptr;
        if (item != nullptr && item->GetWidget()->isEnabled() && item->GetWidget()->isVisibleTo(window)) {
            item->SetFocus();
            return;
        }
    }
}

INT_PTR CDialog::DoModal()
{
    if (!Build(parentWindow))
        return -1;
    window->setWindowModality(Qt::ApplicationModal);
    Open();
    if (!ended) {
        QEventLoop loop;
        QObject::connect(window, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::DialogExec);
    }
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(CWnd* parent)
{
    if (!Build(parent != nullptr ? parent : parentWindow))
        return FALSE;
    Open();
    return TRUE;
}

void CDialog::DestroyWindow()
{
    for (CWnd* control : subclassed)
        control->Detach();
    subclassed.clear();
    items.clear();
    menu.reset();
    Detach();
    delete window;
    window = nullptr;
}

void CDialog::EndDialog(int value)
{
    result = value;
    ended = true;
    if (window != nullptr)
        window->done(value);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

CWnd* CDialog::GetDlgItem(int controlId)
{
    const auto found = items.find(controlId);
    return found == items.end() ? nullptr : found->second.get();
}

BOOL CDialog::SubclassDlgItem(int controlId, CWnd& control)
{
    CWnd* item = GetDlgItem(controlId);
    if (item == nullptr)
        return FALSE;
    if (control.GetWidget() != item->GetWidget()) {
        control.Attach(item->GetWidget(), controlId, this);
        subclassed.push_back(&control);
    }
    return TRUE;
}

CMenu* CDialog::GetMenu()
{
    return menu.get();
}

void CDialog::SetIcon(HICON icon, BOOL)
{
    if (window != nullptr)
        window->setWindowIcon(QIcon(PixmapOf(icon)));
}

void CDialog::RouteNotification(UINT code, int id)
{
    for (const MessageMapEntry& entry : GetMessageMap()) {
        if (entry.code != code || entry.id != id)
            continue;
        if (entry.handler != nullptr) {
            (this->*entry.handler)();
        } else {
            NMHDR header{GetDlgItem(id), static_cast<UINT>(id), code};
            LRESULT notifyResult = 0;
            (this->*entry.notifyHandler)(&header, &notifyResult);
        }
        return;
    }
    if (code == BN_CLICKED && id == IDOK)
        OnOK();
    else if (code == BN_CLICKED && id == IDCANCEL)
        OnCancel();
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

const std::vector<MessageMapEntry>& CDialog::GetMessageMap() const
{
    static const std::vector<MessageMapEntry> kNone;
    return kNone;
}
