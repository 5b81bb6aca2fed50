// A vmd_port_holder child (or a copy of it under another name): the loopback port it listens on,
// held until the object goes.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Starts the given program with pipes on its stdin and stdout, reads the port it prints and keeps
// it running until destruction. pid stays -1 when the pipes or fork fail, and port stays 0 when no
// number is read.
class PortHolder {
public:
    explicit PortHolder(const std::string& program = VMD_PORT_HOLDER)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // The pipe ends become the child's stdin and stdout, and the child closes the parent's
            // ends, so it sees end of file once the parent closes input.
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails, and the parent then reads no port.
            _exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        FILE* output = fdopen(fromChild[0], "r");
        unsigned value = 0;
        // fscanf blocks until the child prints its port or closes stdout, so the constructor
        // returns only after the port is listening.
        if (output != nullptr && std::fscanf(output, "%u", &value) == 1)
            port = static_cast<uint16_t>(value);
        if (output != nullptr)
            std::fclose(output);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    // Closing input ends the child's stdin, which the helper reads until end of file, and only
    // then is the child waited for; waiting first would block forever.
    ~PortHolder()
    {
        if (input >= 0)
            ::close(input);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

    pid_t pid = -1;
    uint16_t port = 0;

private:
    int input = -1;
};
