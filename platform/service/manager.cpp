/*
 * Maps the Win32 service control manager onto systemd unit files. A manager handle records the
 * unit folder and whether systemd should be reloaded after a change. That folder is either the
 * default system folder or one named by an environment variable. A service handle is a copy of the
 * manager handle with a unit name added. CreateServiceA writes a hardened notify-type unit for the
 * program and, for automatic start, the wants link that enabling makes. DeleteService removes
 * both, and ChangeServiceConfig2A keeps the description in leading comment lines. Every failure
 * goes out through SetLastError, with errno values translated by ErrorOfErrno.
 */
#include "platform/service/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

struct SC_HANDLE__ {
    std::string unitFolder;
    // Set only for the default folder, so a redirected folder never triggers a systemd reload.
    bool systemdManaged = false;
    std::string unitName;  // empty for the manager
};

namespace {

constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";
// A link in this folder makes multi-user.target pull in the unit at boot, matching WantedBy in the
// unit's [Install] section.
constexpr const char* kWantsFolder = "multi-user.target.wants";

// systemd's own limits, above the longest a Win32 service may take between its reports while
// starting (100 s) and stopping (30 s); reports extend them further.
constexpr const char* kStartTimeout = "120s";
constexpr const char* kStopTimeout = "45s";
// Open files of the service: its connections (at most 1000 threads of the SOAP listener), the
// IMVs, the log and the registry store, with room to spare.
constexpr const char* kOpenFileLimit = "4096";
// A service that failed (a crash inside an IMV) is started again after this pause.
constexpr const char* kRestartDelay = "2s";
// /var/lib/verimond, the folder of the default registry store and key file, made by systemd
// (readable by root only) when missing.
constexpr const char* kStateDirectory = "verimond";

// EEXIST becomes ERROR_SERVICE_EXISTS. Callers whose EEXIST does not mean an existing unit remap
// it, as CreateServiceA does after LinkForBoot.
DWORD ErrorOfErrno(int error)
{
    switch (error) {
    case EEXIST:
        return ERROR_SERVICE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return ERROR_DATABASE_DOES_NOT_EXIST;
    default:
        return ERROR_CANTWRITE;
    }
}

// Sets the thread's last error and returns the given failure value, so each error path is a single
// return.
template <typename T>
T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

bool HasControlCharacter(const std::string& text)
{
    // Bytes below 0x20 and DEL count. A newline inside a setting would start a new line of the
    // unit file, so names, descriptions and paths are checked.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// systemd refuses a program path with quotes or backslashes.
bool IsSafeProgramPath(const std::string& path)
{
    // Control characters are refused as well, since they would break the ExecStart line.
    return path.find_first_of("\"'\\") == std::string::npos && !HasControlCharacter(path);
}

// "<name without blanks>.service", or empty when the rest is not a valid unit name.
std::string UnitNameOf(const char* serviceName)
{
    if (serviceName == nullptr)
        return {};
    std::string name;
    for (const char* c = serviceName; *c != '\0'; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        // Blanks are dropped, not refused. For example, "My Service" gives "MyService.service",
        // while "a/b" gives an empty name because "/" is not allowed.
        if (ch == ' ')
            continue;
        const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                             ch == ':' || ch == '_' || ch == '.' || ch == '-';
        if (!allowed)
            return {};
        name += *c;
    }
    // The 200-character cap applies to the name before ".service" is added.
    if (name.empty() || name.size() > 200)
        return {};
    return name + ".service";
}

std::string LiteralSetting(const std::string& text)
{
    std::string literal;
    // Each "%" is doubled: "50%" becomes "50%%", which systemd reads back as the literal "50%".
    for (char c : text) {
        if (c == '%')
            literal += '%';
        literal += c;
    }
    return literal;
}

// Quoted for the blanks, specifiers (%) doubled; neither the program's word nor a path setting is
// subject to variable expansion, so "$" stays as it is.
std::string QuotedPath(const std::string& path)
{
    return "\"" + LiteralSetting(path) + "\"";
}

// The folder of an absolute path, without its last slash ("/" for a file at the root).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // For example, "/opt/app/svc" gives "/opt/app", "/svc" gives "/" (the slash is at 0), and a
    // path without a slash also gives "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string UnitText(const std::string& displayName, const std::string& execPath)
{
    std::ostringstream unit;
    // execPath arrives absolute and normalised from CreateServiceA, so FolderOf sees a path that
    // starts with "/".
    unit << "[Unit]\n"
         << "Description=" << LiteralSetting(displayName) << "\n"
         << "\n[Service]\n"
         << "Type=notify\n"
         << "ExecStart=" << QuotedPath(execPath) << "\n"
         << "TimeoutStartSec=" << kStartTimeout << "\n"
         << "TimeoutStopSec=" << kStopTimeout << "\n"
         << "LimitNOFILE=" << kOpenFileLimit << "\n"
         << "Restart=on-failure\n"
         << "RestartSec=" << kRestartDelay << "\n"
         // The system is read-only but for the store's folder and the program's, where the log is
         // written; IMVs and certificates are read from wherever they are registered.
         << "StateDirectory=" << kStateDirectory << "\n"
         << "StateDirectoryMode=0700\n"
         << "ProtectSystem=strict\n"
         << "ReadWritePaths=" << QuotedPath(FolderOf(execPath)) << "\n"
         << "ProtectHome=read-only\n"
         << "PrivateTmp=yes\n"
         << "PrivateDevices=yes\n"
         << "NoNewPrivileges=yes\n"
         << "RestrictSUIDSGID=yes\n"
         << "ProtectKernelTunables=yes\n"
         << "ProtectKernelModules=yes\n"
         << "ProtectKernelLogs=yes\n"
         << "ProtectControlGroups=yes\n"
         << "ProtectClock=yes\n"
         << "ProtectHostname=yes\n"
         << "RestrictRealtime=yes\n"
         << "RestrictNamespaces=yes\n"
         << "LockPersonality=yes\n"
         << "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         << "SystemCallArchitectures=native\n"
         << "PrivateMounts=yes\n"
         // A call outside the set that services use fails for the caller instead of ending the process.
         << "SystemCallFilter=@system-service\n"
         << "SystemCallErrorNumber=EPERM\n"
         << "UMask=0077\n"
         << "\n[Install]\n"
         << "WantedBy=multi-user.target\n";
    return unit.str();
}

std::string UnitPath(const SC_HANDLE__& handle)
{
    return handle.unitFolder + "/" + handle.unitName;
}

std::string LinkPath(const SC_HANDLE__& handle)
{
    return handle.unitFolder + "/" + kWantsFolder + "/" + handle.unitName;
}

// Writes all of text to a new file; errno on failure.
bool WriteNewFile(const std::string& path, const std::string& text, int flags)
{
    // Mode 0644 applies only when the file is created. The caller's O_EXCL makes an existing file
    // fail with EEXIST, and O_TRUNC replaces an existing file's content.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A zero-byte write sets no errno, so it is reported as EIO. errno is saved before
            // close, which could overwrite it.
            const int error = count < 0 ? errno : EIO;
            close(fd);
            errno = error;
            return false;
        }
        done += static_cast<size_t>(count);
    }
    // close can report a delayed write error, so a failed close fails the whole write.
    if (close(fd) != 0)
        return false;
    return true;
}

// The link that starts the unit at boot, as "systemctl enable" makes it; errno on failure.
bool LinkForBoot(const SC_HANDLE__& service)
{
    const std::string wants = service.unitFolder + "/" + kWantsFolder;
    // A wants folder that already exists is accepted.
    if (mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    const std::string link = LinkPath(service);
    // Any old entry at the link's name is removed first, since symlink does not replace an
    // existing entry.
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        return false;
    return symlink(UnitPath(service).c_str(), link.c_str()) == 0;
}

// Asks systemd to read the unit files again; failures leave that to its next reload.
void ReloadSystemd(const SC_HANDLE__& handle)
{
    if (!handle.systemdManaged)
        return;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Reload makes systemd read every unit file again over the system bus. The reply is not read,
    // and the error is freed whatever the outcome.
    sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                       "org.freedesktop.systemd1.Manager", "Reload", &error, nullptr, nullptr);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

bool IsManager(SC_HANDLE handle)
{
    return handle != nullptr && handle->unitName.empty();
}

bool IsService(SC_HANDLE handle)
{
    return handle != nullptr && !handle->unitName.empty();
}

SC_HANDLE NewHandle(const SC_HANDLE__& from)
{
    // nothrow new turns an allocation failure into ERROR_NOT_ENOUGH_MEMORY and a null handle
    // instead of an exception.
    auto* handle = new (std::nothrow) SC_HANDLE__(from);
    return handle != nullptr ? handle : Fail<SC_HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
}

bool Empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

}  // namespace

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD access)
{
    // access is not checked or stored; handles carry no access rights.
    static_cast<void>(access);
    // Only the local machine and the default database (empty, or "ServicesActive") are accepted.
    if (!Empty(machineName) || (!Empty(databaseName) && std::string(databaseName) != "ServicesActive"))
        return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    SC_HANDLE__ manager;
    const char* redirected = std::getenv("VERIMOND_UNIT_DIR");
    // A redirected folder is used as given, even when systemd is not running, and is never
    // reloaded.
    if (!Empty(redirected)) {
        manager.unitFolder = redirected;
    } else {
        manager.unitFolder = kDefaultUnitFolder;
        manager.systemdManaged = true;
        // sd_booted reports whether systemd is the running init system; without it, the default
        // folder is not treated as a service database.
        if (sd_booted() <= 0)
            return Fail<SC_HANDLE>(ERROR_DATABASE_DOES_NOT_EXIST, nullptr);
    }
    struct stat info;
    // Whichever folder was chosen must already exist as a directory.
    if (stat(manager.unitFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Fail<SC_HANDLE>(ERROR_DATABASE_DOES_NOT_EXIST, nullptr);
    return NewHandle(manager);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password)
{
    static_cast<void>(access);
    static_cast<void>(errorControl);
    if (!IsManager(manager))
        return Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
    // The service handle inherits the manager's folder and its systemd flag.
    SC_HANDLE__ service = *manager;
    service.unitName = UnitNameOf(serviceName);
    // An empty display name falls back to the service name, which becomes the unit's Description.
    const std::string display = Empty(displayName) ? std::string(serviceName ? serviceName : "") : displayName;
    if (service.unitName.empty() || HasControlCharacter(display))
        return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
    // The unit sets no account, so any start name or password is refused.
    if (!Empty(serviceStartName) || !Empty(password))
        return Fail<SC_HANDLE>(ERROR_INVALID_SERVICE_ACCOUNT, nullptr);
    // Only own-process services that start automatically or on demand, with no group, tag or
    // dependencies, are accepted.
    if ((serviceType & SERVICE_WIN32_OWN_PROCESS) == 0 || (startType != SERVICE_AUTO_START && startType != SERVICE_DEMAND_START) ||
        Empty(binaryPathName) || !Empty(loadOrderGroup) || tagId != nullptr ||
        !Empty(dependencies))
        return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);

    std::error_code error;
    // A relative program path is made absolute against the current folder and normalised:
    // "bin/../svc" run from /opt gives "/opt/svc".
    const std::filesystem::path execPath = std::filesystem::absolute(binaryPathName, error).lexically_normal();
    if (error || !IsSafeProgramPath(execPath.string()))
        return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    const std::string unitPath = UnitPath(service);
    // O_EXCL makes an existing unit fail with EEXIST, which maps to ERROR_SERVICE_EXISTS. On
    // EEXIST the file is left alone, because it belongs to the existing service. Any other failure
    // unlinks the partly written file.
    if (!WriteNewFile(unitPath, UnitText(display, execPath.string()), O_EXCL)) {
        const int failure = errno;
        if (failure != EEXIST)
            unlink(unitPath.c_str());
        return Fail<SC_HANDLE>(ErrorOfErrno(failure), nullptr);
    }
    // A failed boot link removes the new unit again. An EEXIST from the link steps would otherwise
    // read as ERROR_SERVICE_EXISTS, so it becomes ERROR_CANTWRITE.
    if (startType == SERVICE_AUTO_START && !LinkForBoot(service)) {
        const DWORD failure = ErrorOfErrno(errno);
        unlink(unitPath.c_str());
        return Fail<SC_HANDLE>(failure == ERROR_SERVICE_EXISTS ? ERROR_CANTWRITE : failure, nullptr);
    }
    // systemd is reloaded only once the unit file and, for automatic start, its boot link are both
    // in place.
    ReloadSystemd(service);
    return NewHandle(service);
}

BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, void* info)
{
    if (!IsService(service))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    const auto* description = static_cast<const SERVICE_DESCRIPTIONA*>(info);
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION || description == nullptr)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // A null description counts as empty, which removes the comment heading.
    const std::string text = Empty(description->lpDescription) ? "" : description->lpDescription;
    if (HasControlCharacter(text))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);

    const std::string unitPath = UnitPath(*service);
    std::ifstream current(unitPath);
    if (!current)
        return Fail<BOOL>(ErrorOfErrno(errno), FALSE);
    // The description is written as one "# " comment line at the top of the unit.
    std::string unit = text.empty() ? "" : "# " + text + "\n";
    std::string line;
    bool heading = true;
    while (std::getline(current, line)) {
        // Leading lines that start with "# " form the old heading and are dropped; from the first
        // other line on, every line is kept. For example, "# old", "[Unit]", "# x" keeps "[Unit]"
        // and "# x".
        heading = heading && line.rfind("# ", 0) == 0;
        if (!heading)
            unit += line + "\n";
    }
    // The new text goes to a ".new" file that is then renamed over the unit, so a reader sees
    // either the old file or the complete new one.
    const std::string replacement = unitPath + ".new";
    // O_TRUNC overwrites a ".new" file left by an earlier failed attempt.
    if (!WriteNewFile(replacement, unit, O_TRUNC) || rename(replacement.c_str(), unitPath.c_str()) != 0) {
        const int failure = errno;
        unlink(replacement.c_str());
        return Fail<BOOL>(ErrorOfErrno(failure), FALSE);
    }
    return TRUE;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* serviceName, DWORD access)
{
    static_cast<void>(access);
    if (!IsManager(manager))
        return Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
    SC_HANDLE__ service = *manager;
    service.unitName = UnitNameOf(serviceName);
    if (service.unitName.empty())
        return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
    struct stat info;
    // lstat also accepts a unit that is a symbolic link, even one whose target is missing.
    if (lstat(UnitPath(service).c_str(), &info) != 0)
        return Fail<SC_HANDLE>(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorOfErrno(errno), nullptr);
    return NewHandle(service);
}

BOOL DeleteService(SC_HANDLE service)
{
    if (!IsService(service))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // The boot link is removed first, and it may already be missing, as it is for a unit created
    // for demand start.
    if (unlink(LinkPath(*service).c_str()) != 0 && errno != ENOENT)
        return Fail<BOOL>(ErrorOfErrno(errno), FALSE);
    // A unit file that is already gone, for example after deletion through another handle, gives
    // ERROR_SERVICE_MARKED_FOR_DELETE.
    if (unlink(UnitPath(*service).c_str()) != 0)
        return Fail<BOOL>(errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : ErrorOfErrno(errno), FALSE);
    ReloadSystemd(*service);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // Manager and service handles are both heap copies, so either kind is deleted here.
    if (handle == nullptr)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    delete handle;
    return TRUE;
}
