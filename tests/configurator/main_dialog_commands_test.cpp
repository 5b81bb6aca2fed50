// The main dialog's texts and commands: what it shows when it opens, the change tracking of File/Save
// and Apply, closing and reloading with and without changes, and Browse.
#include "configurator/secret_mask.h"
#include "platform/ui/ui.h"
#include "tests/configurator/main_dialog_fixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>

namespace {

constexpr const char* kCaption = "Corvane Verimond Server Configuration";

class LoadedMainDialogTest : public MainDialogTest {
protected:
    void SetUp() override
    {
        // A port and a log level stored up front give the tests known values to compare edits and
        // reloads with.
        StoreDword(kProductKey, "SecureSoapPort", 8443);
        StoreDword(kProductKey, "LogLevel", 20);
        Open();
    }
};

TEST_F(LoadedMainDialogTest, OpensWithItsTextsColumnsAndTheFocusOnTheHelpText)
{
    EXPECT_EQ("Corvane Verimond Server Configurator", dialog->GetWindowText());
    EXPECT_EQ("Welcome to the Corvane Verimond Server Configurator.", Text(IDC_WELCOME));
    EXPECT_EQ("Server Connection:\r\n  Enter the TCP/IP port on which this server will listen for connections from "
              "the Stravon Controller.\r\n\r\nCertificate Info:\r\n  Enter the path to the certificate to use to "
              "authenticate with the server. Also enter the associated password.\r\n\r\nClient Info:\r\n  Use the Add "
              "button to enter the client IP address, number of addresses to use and the shared secret to use with the "
              "Stravon Controller.\r\n\r\nLogging:\r\n  Enter the log level (higher numbers = more information) and "
              "maximum log size.",
              Text(IDC_HELP_TEXT));
    EXPECT_TRUE(static_cast<QPlainTextEdit*>(Control(IDC_HELP_TEXT))->isReadOnly());
    // The read-only help text takes the first focus; one Tab then moves it to the port edit.
    EXPECT_EQ(Control(IDC_HELP_TEXT), QApplication::focusWidget());
    QTest::keyClick(Control(IDC_HELP_TEXT), Qt::Key_Tab);
    EXPECT_EQ(Control(IDC_PORT), QApplication::focusWidget());
    CListCtrl& list = dialog->clientListView;
    const std::vector<std::pair<std::string, int>> kColumns{{"IP Address", 100}, {"Range", 60}, {"Shared Secret", 150},
                                                           {"Enabled", 60}};
    ASSERT_EQ(4, list.GetColumnCount());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kColumns[i].first, list.GetColumnHeading(i));
        EXPECT_EQ(kColumns[i].second, list.GetColumnWidth(i));
        EXPECT_EQ(LVCFMT_LEFT, list.GetColumnFormat(i));
    }
    EXPECT_EQ(kSecretMaskChar, dialog->passwordEdit.GetPasswordChar());
    EXPECT_FALSE(static_cast<QLabel*>(Control(IDC_PICTURE))->pixmap().isNull());
    EXPECT_FALSE(dialog->GetDialogWindow()->windowIcon().isNull());
}

TEST_F(LoadedMainDialogTest, TheFileMenuBreaksItsColumnWithAnEmptyRowThatIsNoSeparator)
{
    // The first action on the menu bar is the File popup.
    QMenu* file = dialog->GetMenu()->GetMenuBar()->actions()[0]->menu();
    const QList<QAction*> items = file->actions();
    ASSERT_EQ(4, items.size());
    EXPECT_EQ("&Save", items[0]->text());
    EXPECT_EQ("&Reload", items[1]->text());
    EXPECT_EQ("E&xit", items[3]->text());
    // The third item breaks the menu column: it is an empty, disabled action rather than a
    // separator, and the menu reports it as MF_GRAYED.
    QAction* columnBreak = items[2];
    EXPECT_FALSE(columnBreak->isSeparator());
    EXPECT_EQ("", columnBreak->text());
    EXPECT_FALSE(columnBreak->isEnabled());
    EXPECT_EQ(MF_GRAYED, dialog->GetMenu()->GetMenuState(ID_FILE_BREAK, MF_BYCOMMAND));
}

TEST_F(LoadedMainDialogTest, SaveAndApplyAreEnabledExactlyWhileModified)
{
    struct Edit {
        int control;
        const char* text;
    };
    // Each edit is saved before the next one, so Save and Apply must be disabled again at the
    // start of every round.
    for (const Edit& edit : {Edit{IDC_PORT, "8444"}, Edit{IDC_CERTIFICATE, "/c.pem"}, Edit{IDC_PASSWORD, "p"},
                             Edit{IDC_LOG_LEVEL, "21"}, Edit{IDC_LOG_SIZE, "70000"}}) {
        SCOPED_TRACE(edit.control);
        EXPECT_FALSE(SaveEnabled());
        EXPECT_FALSE(ApplyEnabled());
        Type(edit.control, edit.text);
        EXPECT_TRUE(dialog->IsModified());
        EXPECT_TRUE(SaveEnabled());
        EXPECT_TRUE(ApplyEnabled());
        // Menu asserts that Save is enabled before triggering it, which checks once more that the
        // edit enabled it.
        Menu(ID_FILE_SAVE);
        EXPECT_TRUE(prompts.asked.empty());
        EXPECT_FALSE(dialog->IsModified());
    }
    EXPECT_EQ(8444u, StoredDword(kProductKey, "SecureSoapPort"));
    EXPECT_EQ("/c.pem", StoredText(kProductKey, "Certificate"));
    EXPECT_EQ(21u, StoredDword(kProductKey, "LogLevel"));
    EXPECT_EQ(70000u, StoredDword(kProductKey, "LogSize"));
}

// A named way of closing the dialog, so one loop can run the same checks on each way.
struct CloseWay {
    const char* name;
    void (*close)(MainDialogTest&, CMlvyVmdUIDlg&);
};

TEST_F(LoadedMainDialogTest, ClosingWithChangesAsksAndCancelKeepsTheDialog)
{
    const CloseWay ways[] = {
        {"Exit button", [](MainDialogTest&, CMlvyVmdUIDlg& d) {
             QTest::mouseClick(d.GetDlgItem(IDCANCEL)->GetWidget(), Qt::LeftButton);
         }},
        {"Escape", [](MainDialogTest&, CMlvyVmdUIDlg& d) {
             QTest::keyClick(d.GetDlgItem(IDC_LOG_LEVEL)->GetWidget(), Qt::Key_Escape);
         }},
        {"Alt+X", [](MainDialogTest&, CMlvyVmdUIDlg& d) {
             // Alt+X reaches the Exit button through its mnemonic; the clicked signal is watched
             // because the click arrives only after a short delay.
             QAbstractButton* exit = static_cast<QAbstractButton*>(d.GetDlgItem(IDCANCEL)->GetWidget());
             bool clicked = false;
             const QMetaObject::Connection watch =
                 QObject::connect(exit, &QAbstractButton::clicked, exit, [&clicked] { clicked = true; });
             QTest::keyClick(d.GetDlgItem(IDC_LOG_LEVEL)->GetWidget(), Qt::Key_X, Qt::AltModifier);
             // The button shows itself pressed for a moment before it clicks.
             EXPECT_TRUE(QTest::qWaitFor([&clicked] { return clicked; }));
             QObject::disconnect(watch);
         }},
        {"close box", [](MainDialogTest&, CMlvyVmdUIDlg& d) { d.GetDialogWindow()->close(); }},
        {"File/Exit", [](MainDialogTest&, CMlvyVmdUIDlg& d) {
             // Triggers every item in every popup whose command id is ID_FILE_EXIT.
             for (QAction* popup : d.GetMenu()->GetMenuBar()->actions())
                 for (QAction* item : popup->menu()->actions())
                     if (item->data().toInt() == ID_FILE_EXIT)
                         item->trigger();
         }},
    };
    for (const CloseWay& way : ways) {
        SCOPED_TRACE(way.name);
        prompts.asked.clear();
        // Each way gets a fresh dialog and three rounds: unmodified, it closes at once; modified
        // with Cancel, it stays open; modified with OK, it closes without saving.
        Open();
        way.close(*this, *dialog);
        EXPECT_FALSE(dialog->IsOpen()) << "unmodified: closes at once";
        EXPECT_TRUE(prompts.asked.empty());

        Open();
        Type(IDC_LOG_LEVEL, "99");
        prompts.answers = {IDCANCEL};
        way.close(*this, *dialog);
        ASSERT_EQ(1u, prompts.asked.size());
        EXPECT_EQ("Exit without saving changes?", prompts.asked[0].text);
        EXPECT_EQ(kCaption, prompts.asked[0].caption);
        EXPECT_EQ(MB_OKCANCEL, prompts.asked[0].type);
        EXPECT_EQ(dialog.get(), prompts.asked[0].owner);
        EXPECT_TRUE(dialog->IsOpen());

        prompts.answers = {IDOK};
        way.close(*this, *dialog);
        EXPECT_FALSE(dialog->IsOpen());
        // Leaving after confirming still counts as Cancel, and the store keeps the 20 loaded in
        // SetUp.
        EXPECT_EQ(IDCANCEL, dialog->GetResult());
        EXPECT_EQ(20u, StoredDword(kProductKey, "LogLevel"));
    }
}

TEST_F(LoadedMainDialogTest, ReloadWithChangesAsksThenTheStoreReplacesTheEdits)
{
    // Reload on an unmodified dialog asks nothing.
    Menu(ID_FILE_RELOAD);
    EXPECT_TRUE(prompts.asked.empty());

    Type(IDC_LOG_LEVEL, "99");
    // The store changes behind the dialog, so a confirmed reload visibly reads it again: 123456
    // replaces the shown size.
    StoreDword(kProductKey, "LogSize", 123456);
    prompts.answers = {IDCANCEL};
    Menu(ID_FILE_RELOAD);
    EXPECT_EQ(std::vector<std::string>{"Discard changes?"}, prompts.Texts());
    EXPECT_EQ(kCaption, prompts.asked[0].caption);
    EXPECT_EQ(MB_OKCANCEL, prompts.asked[0].type);
    EXPECT_EQ("99", Text(IDC_LOG_LEVEL));
    EXPECT_TRUE(dialog->IsModified());

    prompts.answers = {IDOK};
    Menu(ID_FILE_RELOAD);
    EXPECT_EQ("20", Text(IDC_LOG_LEVEL));
    EXPECT_EQ("123456", Text(IDC_LOG_SIZE));
    EXPECT_FALSE(dialog->IsModified());
    EXPECT_FALSE(ApplyEnabled());
}

TEST_F(LoadedMainDialogTest, OkSavesAndCloses)
{
    Type(IDC_LOG_LEVEL, "30");
    // Return in an edit presses the default button, OK, which saves and closes.
    QTest::keyClick(Control(IDC_LOG_LEVEL), Qt::Key_Return);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(IDOK, dialog->GetResult());
    EXPECT_EQ(30u, StoredDword(kProductKey, "LogLevel"));
}

TEST_F(LoadedMainDialogTest, BrowsePicksACertificateFileAndMarksTheChange)
{
    Type(IDC_CERTIFICATE, "/etc/old.pem");
    // Saving first makes /etc/old.pem the unmodified value that later Browse results are compared
    // with.
    Menu(ID_FILE_SAVE);
    Click(IDC_BROWSE);
    ASSERT_EQ(1u, prompts.fileTitles.size());
    EXPECT_EQ("Open certificate", prompts.fileTitles[0]);
    // The filter holds description and pattern pairs separated by NULs, ending in a double NUL;
    // the explicit length keeps all 38 bytes: 24 for the description, 1 NUL, 11 for the patterns,
    // and 2 NULs.
    EXPECT_EQ(std::string("Certificates (.pem;.pfx)\0*.pem;*.pfx\0\0", 38), prompts.fileFilters[0]);
    EXPECT_EQ("/etc/old.pem", prompts.fileInitial[0]);
    EXPECT_EQ(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, prompts.fileFlags[0]);
    EXPECT_EQ("*.pem", prompts.fileDefaultExtensions[0]);
    // No file is queued in the recorder, so the file dialog counts as cancelled and nothing
    // changes.
    EXPECT_FALSE(dialog->IsModified()) << "cancelled";

    // Queued files are handed out one per Browse; the first matches the current path, so it marks
    // no change.
    prompts.chosenFiles = {"/etc/old.pem", "/srv/zertifikat-ü.pfx"};
    Click(IDC_BROWSE);
    EXPECT_FALSE(dialog->IsModified()) << "the same file";
    Click(IDC_BROWSE);
    EXPECT_TRUE(dialog->IsModified());
    EXPECT_EQ("/srv/zertifikat-ü.pfx", Text(IDC_CERTIFICATE));
    Click(IDC_APPLY);
    EXPECT_EQ("/srv/zertifikat-ü.pfx", StoredText(kProductKey, "Certificate"));
}

TEST_F(LoadedMainDialogTest, BrowseWithAFieldThatCannotBeReadKeepsEveryEdit)
{
    // An empty port cannot be read, so Browse shows the number error and never opens the file
    // dialog; focus returns to the port, and the other edits stay as typed.
    Type(IDC_PORT, "");
    Type(IDC_PASSWORD, "new password");
    prompts.chosenFiles = {"/srv/new.pem"};
    Click(IDC_BROWSE);
    EXPECT_EQ(std::vector<std::string>{"Enter a positive integer."}, prompts.Texts());
    EXPECT_TRUE(prompts.fileTitles.empty());
    EXPECT_EQ(Control(IDC_PORT), QApplication::focusWidget());
    EXPECT_EQ("new password", Text(IDC_PASSWORD));

    Type(IDC_PORT, "8443");
    Click(IDC_BROWSE);
    EXPECT_EQ("/srv/new.pem", Text(IDC_CERTIFICATE));
    EXPECT_EQ("8443", Text(IDC_PORT));
    Click(IDC_APPLY);
    // The typed password is saved encrypted; decrypting CertInfo gives back the typed text.
    EXPECT_EQ("new password", Decrypted(StoredText(kProductKey, "CertInfo").value_or("")));
}

}  // namespace
