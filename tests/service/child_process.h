// A program run as a child process for one test: its standard output and error go to files, its
// environment is this process's with some variables changed, and it is killed when the object
// goes while it still runs.
#pragma once

#include "tests/foundation/temp_folder.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ChildOptions {
    // Variables set (with a value) or removed (without) in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // The child's working folder; empty keeps this process's.
    std::string workingFolder;
    // A stack limit so large that no thread with the default stack size can be started.
    bool threadStacksTooLarge = false;
    // Runs the child as the user and group "nobody" (65534), when this process may.
    bool asNobody = false;
};

class ChildProcess {
public:
    // argv[0] is looked up in PATH when it has no slash.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) const;
    // The exit status, 128 + the signal's number when a signal ended it, or -1 when it has not
    // ended within the limit (it is killed then).
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
    // True once the standard output holds text; false when the child ended or the limit passed
    // without it.
    bool AwaitOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));

    std::string Output() const;
    std::string Errors() const;

private:
    bool Reap(bool block);

    TempFolder files;
    pid_t child = -1;
    std::optional<int> status;
};

// Runs the program to its end: exit status (as Wait), with its standard output in output.
int RunToEnd(const std::vector<std::string>& argv, std::string& output, const ChildOptions& options = {});
