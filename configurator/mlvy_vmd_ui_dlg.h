// CMlvyVmdUIDlg: the configurator's main dialog. It loads the server's settings and trusted
// clients from the product key, tracks unsaved changes, checks the edits and writes them back.
#pragma once

#include "configurator/info_client.h"
#include "platform/module.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/list_ctrl.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

struct PROCESSENTRY32;

class CMlvyVmdUIDlg : public CDialog {
public:
    explicit CMlvyVmdUIDlg(CWnd* parent = nullptr);
    ~CMlvyVmdUIDlg() override;

    // Reads the product key into the members, the clients and the list rows; false only when the
    // key exists but cannot be opened.
    bool LoadSettings();
    // Checks the edits and the port and, when modified, writes everything in one transaction;
    // false when a check, the port check or a write refused the save (the edits stay).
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
    // Writes the product key and the clients; false with the reason shown when a write failed.
    bool WriteSettings(const std::string& newCertInfo);
    void CloseUnlessDeclined();
    // The first selected client row, or -1 after a message box with noRowsText when the list is
    // empty or with "Nothing selected" when no row is selected.
    int SelectedClientRow(const char* noRowsText, const char* caption);
};
