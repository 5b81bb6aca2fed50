#include "platform/ui/ip_address_widget.h"

#include "platform/ui/prompts.h"
#include "platform/ui/win_app.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyleOptionFrame>

#include <utility>

namespace {

constexpr int kLastField = 3;
constexpr unsigned kMaxOctet = 255;

// Whether the key came without modifiers (the keypad's own flag aside).
bool Plain(const QKeyEvent* event)
{
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Shift+Tab, as Qt's widgets take it.
bool IsBacktab(const QKeyEvent* event)
{
    return (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0 &&
           (event->key() == Qt::Key_Backtab ||
            (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier) != 0));
}

}  // namespace

// One octet field: up to three digits. Its keys, focus and paste go through the control first.
class OctetField : public QLineEdit {
public:
    OctetField(IpAddressWidget* control, int index) : QLineEdit(control), control(control), index(index)
    {
        setMaxLength(3);
        setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this));
        setAlignment(Qt::AlignCenter);
        setFrame(false);
        // Text reaches a field only by typing and pasting, which the control checks.
        setDragEnabled(false);
        setAcceptDrops(false);
    }

protected:
    bool event(QEvent* event) override
    {
        // Shift+Tab leaves the control from its first field, the one tab stop.
        if (event->type() == QEvent::KeyPress && IsBacktab(static_cast<QKeyEvent*>(event)) && index > 0) {
            control->fields[0]->setFocus(Qt::OtherFocusReason);
            return QCoreApplication::sendEvent(control->fields[0], event);
        }
        return QLineEdit::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!control->FieldKey(index, event))
            QLineEdit::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        control->justMoved = false;
        control->update();
        clickedSinceFocus = false;
        // The focus given by the keyboard or the program selects the field, as a move does; a
        // click selects it when it is pressed.
        if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::PopupFocusReason)
            selectAll();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        QLineEdit::mousePressEvent(event);
        // The first click into the field selects it, so that what is typed next replaces it; a
        // further click places the caret.
        if (event->button() == Qt::LeftButton && !std::exchange(clickedSinceFocus, true))
            selectAll();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        control->update();
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Qt names none of the menu's actions; its paste action begins with the text Qt gives it.
        const QString pasteText = QLineEdit::tr("&Paste");
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(pasteText)) {
                disconnect(action, &QAction::triggered, nullptr, nullptr);
                connect(action, &QAction::triggered, this, [this] { control->Paste(index); });
            }
        }
        menu->popup(event->globalPos());
    }

private:
    IpAddressWidget* control;
    int index;
    bool clickedSinceFocus = false;
};

IpAddressWidget::IpAddressWidget(QWidget* parent, CWnd* owner, Qt::FocusPolicy focus) : QWidget(parent), owner(owner)
{
    auto* layout = new QHBoxLayout(this);
    const int margin = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
        fields[i] = new OctetField(this, static_cast<int>(i));
        fields[i]->setFocusPolicy(i == 0 ? focus : Qt::ClickFocus);
        layout->addWidget(fields[i], 1);
    }
    setFocusProxy(fields[0]);
}

void IpAddressWidget::paintEvent(QPaintEvent*)
{
    // One edit's frame around the four fields.
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    if (isAncestorOf(QApplication::focusWidget()))
        frame.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
}

QString IpAddressWidget::Text() const
{
    QStringList numbers;
    for (const QLineEdit* field : fields)
        numbers << QString::number(field->text().toUInt());
    return numbers.join(QLatin1Char('.'));
}

bool IpAddressWidget::FieldKey(int index, QKeyEvent* event)
{
    const bool afterMove = std::exchange(justMoved, false);
    QLineEdit* field = fields[index];
    if (event->matches(QKeySequence::Paste)) {
        Paste(index);
        return true;
    }
    if (!Plain(event))
        return false;
    const bool caretOnly = !field->hasSelectedText();
    switch (event->key()) {
    case Qt::Key_Period:
        if (!afterMove && index < kLastField && !field->text().isEmpty())
            MoveTo(index + 1);
        return true;
    case Qt::Key_Backspace:
        if (!field->text().isEmpty() || index == 0)
            return false;
        // To the end of the previous field, whose digits the next press erases one by one.
        MoveTo(index - 1);
        fields[index - 1]->end(false);
        return true;
    case Qt::Key_Left:
        if (!caretOnly || field->cursorPosition() > 0 || index == 0)
            return false;
        MoveTo(index - 1);
        return true;
    case Qt::Key_Right:
        if (!caretOnly || field->cursorPosition() < field->text().size() || index == kLastField)
            return false;
        MoveTo(index + 1);
        return true;
    case Qt::Key_Home:
        if (index == 0)
            return false;
        MoveTo(0);
        return true;
    case Qt::Key_End:
        if (index == kLastField)
            return false;
        MoveTo(kLastField);
        return true;
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9')) {
        TypeDigit(index, text[0]);
        return true;
    }
    // Every other character is the field's to refuse.
    return false;
}

void IpAddressWidget::TypeDigit(int index, QChar digit)
{
    QLineEdit* field = fields[index];
    QString text = field->text();
    const int start = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    text.replace(start, field->selectedText().size(), digit);
    if (text.size() > 3)
        return;  // a full field takes no further digit
    const unsigned value = text.toUInt();
    if (value > kMaxOctet) {
        SetField(index, text);
        return;
    }
    field->insert(digit);
    // On once the field is full; a digit that would take a shorter octet past 255 stays in its
    // field, to be held there.
    if (index < kLastField && text.size() == 3) {
        MoveTo(index + 1);
        justMoved = true;
    }
}

void IpAddressWidget::Paste(int index)
{
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    static const QRegularExpression dotted(QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch address = dotted.match(text);
    if (address.hasMatch()) {
        for (int i = 0; i <= kLastField; ++i)
            SetField(i, address.captured(i + 1));
    } else if (!text.contains(QLatin1Char('.'))) {
        fields[index]->paste();
        SetField(index, fields[index]->text());
    }
}

void IpAddressWidget::MoveTo(int index)
{
    fields[index]->setFocus(Qt::OtherFocusReason);
    fields[index]->selectAll();
}

void IpAddressWidget::SetField(int index, const QString& text)
{
    const unsigned value = text.toUInt();
    if (value <= kMaxOctet) {
        fields[index]->setText(text);
        return;
    }
    fields[index]->setText(QString::number(kMaxOctet));
    ShowMessageBox(owner,
                   std::to_string(value) + " is not a valid entry. Please specify a value between 0 and " +
                       std::to_string(kMaxOctet) + ".",
                   AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
    fields[index]->setFocus(Qt::OtherFocusReason);
    fields[index]->selectAll();
}
