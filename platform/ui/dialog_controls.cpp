#include "platform/ui/dialog_controls.h"

#include "platform/ui/dialog.h"
#include "platform/ui/group_box_widget.h"
#include "platform/ui/image_pixmap.h"
#include "platform/ui/ip_address_widget.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>

namespace {

// Sends a list view's double-clicks, anywhere in its rows' area, as NM_DBLCLK.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QObject* parent, CDialog* dialog, int id) : QObject(parent), dialog(dialog), id(id) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick) {
            const QPoint screen = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            SetMessagePos(POINT{screen.x(), screen.y()});
            dialog->RouteNotification(NM_DBLCLK, id);
        }
        return false;
    }

private:
    CDialog* dialog;
    int id;
};

Qt::FocusPolicy FocusOf(const ControlResource& control)
{
    return (control.style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus;
}

QWidget* CreateEdit(const ControlResource& control, QWidget* parent, CDialog* dialog)
{
    if ((control.style & ES_MULTILINE) != 0) {
        auto* box = new QPlainTextEdit(parent);
        box->setReadOnly((control.style & ES_READONLY) != 0);
        // Tab moves on to the next control, as in every dialog.
        box->setTabChangesFocus(true);
        box->setPlainText(QString::fromUtf8(control.text));
        QObject::connect(box, &QPlainTextEdit::textChanged, box, [box, dialog, id = control.id] {
            if (!box->isReadOnly())
                dialog->RouteNotification(EN_CHANGE, id);
        });
        return box;
    }
    auto* edit = new QLineEdit(QString::fromUtf8(control.text), parent);
    edit->setReadOnly((control.style & ES_READONLY) != 0);
    if ((control.style & ES_NUMBER) != 0)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    if ((control.style & ES_PASSWORD) != 0)
        edit->setEchoMode(QLineEdit::Password);
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [dialog, id = control.id] { dialog->RouteNotification(EN_CHANGE, id); });
    return edit;
}

QWidget* CreateListView(const ControlResource& control, QWidget* parent, CDialog* dialog)
{
    auto* tree = new QTreeWidget(parent);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode((control.style & LVS_SINGLESEL) != 0 ? QAbstractItemView::SingleSelection
                                                                 : QAbstractItemView::ExtendedSelection);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->setColumnCount(1);
    tree->headerItem()->setText(0, QString());
    tree->viewport()->installEventFilter(new DoubleClickFilter(tree, dialog, control.id));
    return tree;
}

QWidget* CreateButton(const ControlResource& control, QWidget* parent, CDialog* dialog)
{
    QAbstractButton* button = nullptr;
    if (control.kind == ControlKind::CheckBox) {
        button = new QCheckBox(QString::fromUtf8(control.text), parent);
    } else {
        auto* push = new QPushButton(QString::fromUtf8(control.text), parent);
        push->setAutoDefault(true);
        push->setDefault(control.kind == ControlKind::DefPushButton);
        button = push;
    }
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [dialog, id = control.id] { dialog->RouteNotification(BN_CLICKED, id); });
    return button;
}

QWidget* CreatePicture(const ControlResource& control, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const ImageResource* image = control.kind == ControlKind::Icon
                                     ? LoadIcon(AfxGetResourceHandle(), control.imageId)
                                     : LoadBitmap(AfxGetResourceHandle(), control.imageId);
    label->setPixmap(PixmapOf(image));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

QWidget* CreateControl(const ControlResource& control, QWidget* parent, const DialogBaseUnits& units, CDialog* dialog)
{
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(QString::fromUtf8(control.text), parent);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Picture:
    case ControlKind::Icon:
        widget = CreatePicture(control, parent);
        break;
    case ControlKind::GroupBox:
        widget = new GroupBoxWidget(QString::fromUtf8(control.text), parent);
        break;
    case ControlKind::Edit:
        widget = CreateEdit(control, parent, dialog);
        widget->setFocusPolicy(FocusOf(control));
        break;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::CheckBox:
        widget = CreateButton(control, parent, dialog);
        widget->setFocusPolicy(FocusOf(control));
        break;
    case ControlKind::ListView:
        widget = CreateListView(control, parent, dialog);
        widget->setFocusPolicy(FocusOf(control));
        break;
    case ControlKind::IpAddress:
        widget = new IpAddressWidget(parent, dialog, FocusOf(control));
        break;
    }
    widget->setGeometry(DialogUnitsToPixels(units, control.x, control.y, control.cx, control.cy));
    widget->setEnabled((control.style & WS_DISABLED) == 0);
    return widget;
}
