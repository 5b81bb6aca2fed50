#include "platform/ui/prompts.h"

#include "platform/ui/wnd.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>

namespace {

MessageBoxResponder& CurrentMessageBoxResponder()
{
    static MessageBoxResponder responder;
    return responder;
}

OpenFileResponder& CurrentOpenFileResponder()
{
    static OpenFileResponder responder;
    return responder;
}

QWidget* OwnerWidget(CWnd* owner)
{
    return owner != nullptr && owner->GetWidget() != nullptr ? owner->GetWidget() : QApplication::activeWindow();
}

int PlatformMessageBox(const MessageBoxRequest& request)
{
    QMessageBox box(OwnerWidget(request.owner));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    if ((request.type & MB_ICONMASK) == MB_ICONEXCLAMATION)
        box.setIcon(QMessageBox::Warning);
    switch (request.type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return (request.type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
    }
}

// "Name\0*.a;*.b\0\0" as Qt's "Name (*.a *.b)" lines.
QString QtFilter(const char* filter)
{
    QStringList lines;
    while (filter != nullptr && *filter != '\0') {
        const QString name = QString::fromUtf8(filter);
        filter += std::strlen(filter) + 1;
        const QString patterns = QString::fromUtf8(filter).replace(';', ' ');
        filter += std::strlen(filter) + 1;
        lines << name + " (" + patterns + ")";
    }
    return lines.join(";;");
}

bool PlatformOpenFile(const OPENFILENAMEA& request, std::string& chosen)
{
    const QString path = QFileDialog::getOpenFileName(
        OwnerWidget(request.hwndOwner), QString::fromUtf8(request.lpstrTitle != nullptr ? request.lpstrTitle : ""),
        QString::fromUtf8(request.lpstrFile != nullptr ? request.lpstrFile : ""), QtFilter(request.lpstrFilter));
    if (path.isEmpty())
        return false;
    chosen = path.toStdString();
    return true;
}

}  // namespace

void SetMessageBoxResponder(MessageBoxResponder responder)
{
    CurrentMessageBoxResponder() = std::move(responder);
}

int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption, UINT type)
{
    const MessageBoxRequest request{owner, text, caption, type};
    const MessageBoxResponder& responder = CurrentMessageBoxResponder();
    return responder ? responder(request) : PlatformMessageBox(request);
}

void SetOpenFileResponder(OpenFileResponder responder)
{
    CurrentOpenFileResponder() = std::move(responder);
}

BOOL GetOpenFileNameA(OPENFILENAMEA* request)
{
    std::string chosen;
    const OpenFileResponder& responder = CurrentOpenFileResponder();
    if (!(responder ? responder(*request, chosen) : PlatformOpenFile(*request, chosen)))
        return FALSE;
    if (request->lpstrFile == nullptr || chosen.size() + 1 > request->nMaxFile)
        return FALSE;
    std::memcpy(request->lpstrFile, chosen.c_str(), chosen.size() + 1);
    return TRUE;
}
