#include "tests/service/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string ProgramPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool changed = false;
        for (const auto& change : options.environment)
            changed = changed || change.first == name;
        if (!changed)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            variables.push_back(name + "=" + *value);
    }
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void StartChild(const char* program, char** argv, char** envp, const char* out, const char* err,
                             const ChildOptions& options)
{
    const int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nullFd = open("/dev/null", O_RDONLY);
    if (outFd < 0 || errFd < 0 || nullFd < 0 || dup2(nullFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
        _exit(126);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0)
        _exit(126);
    if (options.threadStacksTooLarge) {
        // Far beyond the address space: every default-sized thread stack fails to map.
        const rlimit limit{rlim_t{1} << 50, RLIM_INFINITY};
        if (setrlimit(RLIMIT_STACK, &limit) != 0)
            _exit(126);
    }
    if (options.asNobody && getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
    execve(program, argv, envp);
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
{
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = ChildEnvironment(options);
    const std::string program = ProgramPath(argv.at(0));
    std::vector<char*> argvPointers = Pointers(arguments);
    std::vector<char*> envPointers = Pointers(environment);
    const std::string out = files / "stdout";
    const std::string err = files / "stderr";
    // The child's files must be readable by a child that runs as another user.
    chmod(files.path().c_str(), 0777);
    child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
        StartChild(program.c_str(), argvPointers.data(), envPointers.data(), out.c_str(), err.c_str(), options);
}

ChildProcess::~ChildProcess()
{
    if (!status) {
        kill(child, SIGKILL);
        Reap(true);
    }
}

void ChildProcess::Signal(int signal) const
{
    if (!status)
        kill(child, signal);
}

bool ChildProcess::Reap(bool block)
{
    if (status)
        return true;
    int raw = 0;
    const pid_t result = waitpid(child, &raw, block ? 0 : WNOHANG);
    if (result != child)
        return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

int ChildProcess::Wait(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            Reap(true);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *status;
}

bool ChildProcess::AwaitOutput(const std::string& text, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Read after checking for the end, so that everything written before it is seen.
        const bool ended = Reap(false);
        if (Output().find(text) != std::string::npos)
            return true;
        if (ended || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ChildProcess::Output() const
{
    return ReadWhole(files / "stdout");
}

std::string ChildProcess::Errors() const
{
    return ReadWhole(files / "stderr");
}

int RunToEnd(const std::vector<std::string>& argv, std::string& output, const ChildOptions& options)
{
    ChildProcess process(argv, options);
    const int status = process.Wait();
    output = process.Output();
    return status;
}
