// Renders each configurator dialog, filled from a sample store, to a PNG file without a display:
// dialog_pictures FOLDER writes main-dialog.png, main-dialog-file-menu.png (its File menu open),
// client.png (an address typed), imv-information.png and about.png there.
#include "configurator/about_dlg.h"
#include "configurator/add_client_dlg.h"
#include "configurator/imv_info.h"
#include "configurator/mlvy_vmd_ui_dlg.h"
#include "configurator/secret_mask.h"
#include "configurator/vmd_config_resources.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "platform/registry/registry.h"
#include "tests/foundation/temp_folder.h"

#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Creates the key under HKEY_LOCAL_MACHINE, or opens it if it is already there; options lets a
// caller ask for a volatile key.
HKEY Create(const std::string& path, DWORD options = REG_OPTION_NON_VOLATILE)
{
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

void SetDword(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void SetText(HKEY key, const char* name, const std::string& text)
{
    // The size counts the terminating NUL as part of the REG_SZ data.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

std::string KvqText(const std::string& secret)
{
    qlfArray<char> text;
    // The encrypted text comes back in a char array; an empty array yields an empty string, so its
    // data is never read.
    qlfEncryptKvqImp<16>::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, 1, nullptr, 0);
    return text.getSize() > 0 ? text.getData() : "";
}

void FillSampleStore()
{
    // Every sample value lives under this key, and the clients and the loaded IMVs are subkeys of
    // it.
    const std::string kProduct = "Software\\Corvane\\Verimond Server";
    HKEY key = Create(kProduct);
    SetDword(key, "SecureSoapPort", 8443);
    SetText(key, "Certificate", "/var/lib/verimond/server.pem");
    SetText(key, "CertInfo", KvqText("password"));
    SetDword(key, "LogLevel", 20);
    SetDword(key, "LogSize", 1000000);
    RegCloseKey(key);
    const struct {
        DWORD address;
        DWORD range;
        DWORD enabled;
    } kClients[] = {{0x0A000001, 1, 1}, {0xC0A80100, 16, 0}};
    for (size_t i = 0; i < std::size(kClients); ++i) {
        key = Create(kProduct + "\\Clients\\ClientInfo" + std::to_string(i));
        SetDword(key, "IPAddress", kClients[i].address);
        SetDword(key, "Range", kClients[i].range);
        SetDword(key, "Enabled", kClients[i].enabled);
        // Every sample client gets the same encrypted secret; the dialogs show only the mask.
        SetText(key, "SharedSecret", KvqText("secret"));
        RegCloseKey(key);
    }
    // Two IMVs are registered, but only the first is marked loaded below, so the IMV picture shows
    // both loaded states.
    for (const char* imv : {"Sample IMV", "Antivirus IMV"}) {
        key = Create(std::string("Software\\Trusted Computing Group\\TNC\\IMVs\\") + imv);
        SetText(key, "Path", std::string("/usr/lib/verimond/imvs/") + imv + ".so");
        SetText(key, "Description", std::string(imv) + ", for the picture");
        RegCloseKey(key);
    }
    // A volatile key under LoadedIMVs marks the IMV as loaded; it is created empty and closed at
    // once.
    RegCloseKey(Create(kProduct + "\\LoadedIMVs\\Sample IMV", REG_OPTION_VOLATILE));
}

// Shows the dialog, lets prepare work it as a person would (false when that failed), and saves its
// picture with every popup it opened drawn where it stands.
bool Render(CDialog& dialog, const std::string& file, const std::function<bool()>& prepare = {})
{
    // The window must be active before prepare runs, because typed keys go to the focused widget.
    if (!dialog.Create() || !QTest::qWaitForWindowActive(dialog.GetDialogWindow()))
        return false;
    if (prepare && !prepare())
        return false;
    // Lets pending paint and layout events run, so that the grab shows the final state.
    QApplication::processEvents();
    QWidget* window = dialog.GetDialogWindow();
    QPixmap picture = window->grab();
    // A popup such as an open menu is a separate window that grab leaves out. It is therefore
    // drawn onto the picture at its place relative to the dialog, then closed before the next
    // render.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QPainter painter(&picture);
        painter.drawPixmap(window->mapFromGlobal(popup->pos()), popup->grab());
        popup->close();
    }
    const bool saved = picture.save(QString::fromStdString(file), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    // Destroyed so that the same dialog object can be created again for its next picture.
    dialog.DestroyWindow();
    return saved;
}

// Opens the first menu of the dialog's menu bar and waits until it shows; false when it did not.
bool OpenFirstMenu(CDialog& dialog)
{
    QMenuBar* bar = dialog.GetMenu()->GetMenuBar();
    // Making the menu bar's first action active opens its menu, and qWaitFor then polls until a
    // popup appears or its timeout passes.
    bar->setActiveAction(bar->actions()[0]);
    return QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_pictures FOLDER\n");
        return 2;
    }
    // The 0 keeps any platform already set in the environment, while the two store paths below
    // always overwrite.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TempFolder store;
    // The registry and key file go into a temporary folder, so the sample store exists only for
    // this run.
    setenv("VERIMOND_REGISTRY", (store / "registry.db").c_str(), 1);
    setenv("VERIMOND_KEYFILE", (store / "keys.bin").c_str(), 1);
    QApplication application(argc, argv);
    // Set before any dialog is created, so that the dialogs load their resources from here.
    AfxSetResourceHandle(&VmdConfigResources());
    FillSampleStore();

    const std::string folder = argv[1];
    CMlvyVmdUIDlg main;
    main.resourceInstance = &VmdConfigResources();
    AddClientDlg client;
    client.title = "Add Client";
    client.range = 16;
    client.enabled = TRUE;
    // With the mask as its secret, the secret field shows what a stored client shows.
    client.secret = kSecretMask;
    IMVInfo imvs;
    CAboutDlg about;
    // The && chain stops at the first render that fails and skips the rest; the exit code is then
    // 1.
    const bool all =
        Render(main, folder + "/main-dialog.png") &&
        Render(main, folder + "/main-dialog-file-menu.png", [&main] { return OpenFirstMenu(main); }) &&
        Render(client, folder + "/client.png", [] {
            // A null widget makes QTest send the keys to whichever widget has focus.
            QTest::keyClicks(static_cast<QWidget*>(nullptr), "192.168.1.0");
            return true;
        }) &&
        Render(imvs, folder + "/imv-information.png") && Render(about, folder + "/about.png");
    return all ? 0 : 1;
}
