// VerimondServer run with -debug on a store, certificate and listen port of the test's own, with
// the appliance as trusted client; stopped with Ctrl+C when the object goes.
#pragma once

#include "tests/service/child_process.h"
#include "tests/service/server_setup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

class RunningServer {
public:
    RunningServer() : port(setup.ConfigureListener())
    {
        setup.AddAppliance();
        ChildOptions options;
        options.workingFolder = setup.folder.path();
        options.environment = {{"NOTIFY_SOCKET", std::nullopt}};
        process = std::make_unique<ChildProcess>(std::vector<std::string>{VERIMOND_SERVER_PATH, "-debug"}, options);
        listening = Eventually([&] { return PortAccepts(port); });
        EXPECT_TRUE(listening) << process->Output() << process->Errors();
    }
    ~RunningServer()
    {
        process->Signal(SIGINT);
        EXPECT_EQ(0, process->Wait());
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    ServerSetup setup;
    const uint16_t port;
    std::unique_ptr<ChildProcess> process;
    bool listening = false;
};
