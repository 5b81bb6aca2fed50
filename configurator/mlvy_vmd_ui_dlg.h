// CMlvyVmdUIDlg: the configurator's main dialog. It loads the server's settings and trusted
// clients from the product key, tracks unsaved changes, checks the edits and writes them back.
#pragma once

#include "configurator/info_client.h"
#include "platform/module.h"
#include "platform/ui/ui.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

struct PROCESSENTRY32;

// The product key's values as the dialog holds them, the certificate password as its CertInfo text.
struct SettingsValues {
    uint32_t securityType;
    uint32_t port;
    std::string certificatePath;
    std::string certInfo;
    int logLevel;
    int logSize;
};

class CMlvyVmdUIDlg : public CDialog {
public:
    explicit CMlvyVmdUIDlg(CWnd* parent = nullptr);
    ~CMlvyVmdUIDlg() override;

    // Reads the product key into the members, the clients and the list rows; false only when the
    // key exists but cannot be opened.
    bool LoadSettings();
    // Checks the edits and the port and, when modified, writes what the dialog changed in one
    // transaction; false when a check, the port check, the administrator or a write refused the
    // save (the edits stay).
    bool SaveSettings();
    // Records modified and enables File/Save and Apply exactly while it is set; returns the
    // previous value.
    bool SetModified(bool flag);
    // The listen-port check: true when the save may use the port.
    bool ConfirmListenPort(uint32_t port);
    // Appends the client's row to the client list.
    void InsertClientRow(const InfoClient& client);

    bool IsModified() const { return modified; }

    std::string certInfo;
    std::list<InfoClient> clients;
    HINSTANCE resourceInstance = nullptr;
    bool modified;
    bool haveProcessApis;
    uint32_t securityType;
    uint32_t currentPort;
    DWORD (*pfnAllocateAndGetTcpExTableFromStack)(void** table, BOOL order, HANDLE heap, DWORD flags,
                                                  DWORD family) = nullptr;
    HANDLE (*pfnCreateToolhelp32Snapshot)(DWORD flags, DWORD processId) = nullptr;
    BOOL (*pfnProcess32First)(HANDLE snapshot, PROCESSENTRY32* entry) = nullptr;
    BOOL (*pfnProcess32Next)(HANDLE snapshot, PROCESSENTRY32* entry) = nullptr;
    CListCtrl clientListView;
    CEdit logSizeEdit;
    CEdit logLevelEdit;
    CEdit certificateEdit;
    CEdit passwordEdit;
    CButton applyButton;
    CEdit helpEdit;
    CStatic bitmapStatic;
    CStatic welcomeStatic;
    CEdit portEdit;
    CStatic portLabel;
    uint32_t port;
    std::string password;
    std::string certificatePath;
    int logLevel;
    int logSize;
    HMODULE iphlpapiModule;
    HICON icon;
    // What the dialog last read from the store or wrote there, against which a save finds what
    // the dialog changed; no values when the product key was missing, so that a save writes all.
    std::optional<SettingsValues> storedValues;
    std::list<InfoClient> storedClients;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;

    void OnExit();
    void OnReload();
    void OnSave();
    void OnApply();
    void OnChangePort();
    void OnChangePassword();
    void OnChangeCertificate();
    void OnChangeLogLevel();
    void OnChangeLogSize();
    void OnBrowseCertificate();
    void OnAbout();
    void OnViewImvs();
    void OnAddClient();
    void OnEditClient();
    // Edits the client of the row; the edited client moves to the end of the list.
    void EditClient(int row);
    void OnDeleteClient();
    // A double-click on a row edits its client, anywhere else it adds one.
    void OnDblClkClientList(NMHDR* header, LRESULT* result);

    DECLARE_MESSAGE_MAP()

private:
    // Looks up the port check's platform functions; true when all four were found.
    bool LoadProcessFunctions();
    // Copies the executable name of the snapshot's process into buffer (bounded by size), "???"
    // when the snapshot does not list it; returns buffer.
    char* GetProcessNameById(HANDLE snapshot, DWORD processId, char* buffer, size_t size);
    // The members as they would be saved, with newCertInfo for the password.
    SettingsValues CurrentValues(const std::string& newCertInfo) const;
    // Whether the password field holds a password to encrypt: not the mask of a stored one, nor
    // the empty field over a stored empty CertInfo.
    bool PasswordTyped() const;
    // Writes what the dialog changed, asking before it replaces a client list that another
    // program changed meanwhile; false when the administrator declined or a write failed (with its
    // reason shown).
    bool WriteSettings(const std::string& newCertInfo);
    // One attempt of WriteSettings in one transaction. When the dialog changed its clients and the
    // stored list is no longer replaceable, it writes nothing and returns that list in found.
    LONG WriteChanges(const SettingsValues& values, bool clientsChanged, const std::list<InfoClient>& replaceable,
                      std::optional<std::list<InfoClient>>& found);
    void CloseUnlessDeclined();
    // The first selected client row, or -1 after a message box with noRowsText when the list is
    // empty or with "Nothing selected" when no row is selected.
    int SelectedClientRow(const char* noRowsText, const char* caption);
};
