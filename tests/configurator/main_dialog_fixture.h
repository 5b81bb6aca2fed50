// The main dialog shown modeless over a registry store of its own, with helpers that type, click
// and read the store as a person and the server would.
#pragma once

#include "configurator/mlvy_vmd_ui_dlg.h"
#include "configurator/resource.h"
#include "configurator/vmd_config_resources.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/qlf_secure_array.h"
#include "platform/registry/registry.h"
#include "tests/configurator/show_main_dialog.h"
#include "tests/foundation/temp_folder.h"
#include "tests/platform/registry/test_store.h"
#include "tests/platform/ui/prompt_recorder.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Path below HKEY_LOCAL_MACHINE in the test store that every helper and test reads and writes.
constexpr const char* kProductKey = "Software\\Corvane\\Verimond Server";

// One key file for the whole test program.
inline void UseTestKeyFile()
{
    // Created on the first call and never deleted, so all tests in the program share one key file
    // path; setenv with overwrite 1 sets it again on each call.
    static TempFolder* folder = new TempFolder;
    setenv("VERIMOND_KEYFILE", (*folder / "keys.bin").c_str(), 1);
}

// Replaces the edit's text by typing, as a person does.
inline void TypeInto(QWidget* edit, const std::string& text)
{
    // Ctrl+A then Backspace clears the old text. ASCII characters are sent as key clicks, and any
    // other character is sent as a text-only event with no key code.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    for (QChar typed : QString::fromStdString(text)) {
        if (typed.unicode() < 0x80)
            QTest::keyClick(edit, static_cast<char>(typed.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(typed), Qt::NoModifier);
    }
}

inline std::string KvqText(const std::string& secret)
{
    qlfArray<char> text;
    // encrypt returns 0 on success; the resulting text is the form that the store holds for
    // secrets.
    EXPECT_EQ(0u, qlfEncryptKvqImp<16>::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, 1, nullptr, 0));
    return text.getData();
}

inline std::optional<std::string> Decrypted(const std::string& text)
{
    qlfSecureArray<char> plaintext;
    // A nonzero result gives nullopt, so a secret that fails to decrypt is told apart from an
    // empty one.
    if (qlfEncryptKvqImp<16>::decrypt(text.c_str(), plaintext, nullptr, 0) != 0)
        return std::nullopt;
    return std::string(plaintext.getData(), plaintext.getSize());
}

// Values of the store, read as the server reads them.
inline std::optional<uint32_t> StoredDword(const std::string& path, const char* name)
{
    TestKey key;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A missing key, a missing value or any type other than REG_DWORD all give nullopt, so a
    // REG_SZ "8443" never reads as a number.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS ||
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

inline std::optional<std::string> StoredText(const std::string& path, const char* name)
{
    TestKey key;
    DWORD type = 0;
    char text[4096];
    DWORD size = sizeof text;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS ||
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // The size counts a trailing NUL when there is one: "abc" stored with its terminator comes
    // back with size 4 and is cut to 3.
    return std::string(text, size > 0 && text[size - 1] == '\0' ? size - 1 : size);
}

// The subkey names, or nullopt when the key is missing.
inline std::optional<std::vector<std::string>> StoredSubkeys(const std::string& path)
{
    TestKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::string> names;
    char name[256];
    DWORD length = sizeof name;
    // length is both input and output, so it is reset to the buffer size before each index; the
    // loop stops at the first result that is not success.
    for (DWORD i = 0; RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = sizeof name)
        names.emplace_back(name);
    return names;
}

inline void StoreDword(const std::string& path, const char* name, uint32_t value)
{
    TestKey key;
    // An ASSERT in a void helper returns only from the helper; the calling test goes on running
    // but is marked failed.
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, path.c_str(), key));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, name, value));
}

inline void StoreText(const std::string& path, const char* name, const std::string& text, DWORD type = REG_SZ)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, path.c_str(), key));
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(key, name, text.c_str(), type));
}

// Each client is a subkey under Clients whose secret is stored encrypted, as the dialog reads it.
inline void StoreClient(const std::string& name, uint32_t address, uint32_t range, bool enabled, const std::string& secret)
{
    const std::string path = std::string(kProductKey) + "\\Clients\\" + name;
    StoreDword(path, "IPAddress", address);
    StoreDword(path, "Range", range);
    StoreDword(path, "Enabled", enabled ? 1 : 0);
    StoreText(path, "SharedSecret", KvqText(secret));
}

class MainDialogTest : public ::testing::Test {
protected:
    MainDialogTest()
    {
        UseTestKeyFile();
        // The dialog loads its resources through this handle, so it is set before any dialog is
        // built and cleared in the destructor.
        AfxSetResourceHandle(&VmdConfigResources());
    }
    ~MainDialogTest() override { AfxSetResourceHandle(nullptr); }

    void Open()
    {
        // Replacing the pointer destroys the previous dialog, so tests may call Open again.
        dialog = std::make_unique<CMlvyVmdUIDlg>();
        ASSERT_TRUE(ShowMainDialog(*dialog));
    }

    QWidget* Control(int id) { return dialog->GetDlgItem(id)->GetWidget(); }
    std::string Text(int id) { return dialog->GetDlgItem(id)->GetWindowText(); }

    // Replaces the edit's text by typing, as a person does.
    void Type(int id, const std::string& text) { TypeInto(Control(id), text); }

    void Click(int id) { QTest::mouseClick(Control(id), Qt::LeftButton); }

    // Menu items carry their command id in data(); separators are skipped, and nullptr is returned
    // when no item matches.
    QAction* MenuItem(int commandId)
    {
        for (QAction* popup : dialog->GetMenu()->GetMenuBar()->actions())
            for (QAction* item : popup->menu()->actions())
                if (!item->isSeparator() && item->data().toInt() == commandId)
                    return item;
        return nullptr;
    }

    void Menu(int commandId)
    {
        QAction* item = MenuItem(commandId);
        ASSERT_NE(nullptr, item);
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
    }

    bool SaveEnabled() { return MenuItem(ID_FILE_SAVE)->isEnabled(); }
    bool ApplyEnabled() { return Control(IDC_APPLY)->isEnabled(); }

    // Reads every top-level row column by column as the text shown, so masks and "yes"/"no" can be
    // compared directly.
    std::vector<std::vector<std::string>> Rows(int id)
    {
        auto* tree = static_cast<QTreeWidget*>(Control(id));
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            std::vector<std::string> row;
            for (int column = 0; column < tree->columnCount(); ++column)
                row.push_back(tree->topLevelItem(i)->text(column).toStdString());
            rows.push_back(row);
        }
        return rows;
    }

    // The store is declared before dialog, so the dialog is destroyed first while the store it was
    // reading still exists.
    TestRegistryStore store;
    PromptRecorder prompts;
    std::unique_ptr<CMlvyVmdUIDlg> dialog;
};
