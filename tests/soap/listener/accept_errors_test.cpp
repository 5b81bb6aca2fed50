// Accept errors that pass by themselves (no descriptor left for the accepted socket, a network
// error of the new connection) are logged and retried; the listener serves again once they are
// gone.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

namespace {

// An error that the next accept of the process reports in place of its connection; 0: none.
std::atomic<int> nextAcceptError{0};
std::atomic<int> clockReads{0};

}  // namespace

// Stands in for the C library's accept, which the runtime calls, so that tests can make the
// kernel's per-connection accept errors happen.
extern "C" int accept(int socket, sockaddr* address, socklen_t* length)
{
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    static const auto next = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept"));
    if (const int error = nextAcceptError.exchange(0); error != 0) {
        errno = error;
        return -1;
    }
    return next(socket, address, length);
}

namespace {

class AcceptErrors : public ListenerFixture {};

// Lines of the open log that begin with the text; read without opening a descriptor.
size_t CountIn(std::ifstream& log, const std::string& text)
{
    log.clear();
    log.seekg(0);
    size_t count = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find(" TNCS 1 " + text) != std::string::npos)
            ++count;
    }
    return count;
}

// The lowest descriptor number that is free now.
int LowestFreeDescriptor()
{
    const int probe = dup(0);
    close(probe);
    return probe;
}

TEST_F(AcceptErrors, NoDescriptorForTheAcceptedSocket_IsLoggedAndRetried)
{
    SoapLimits limits;
    limits.acceptRetryMilliseconds = 20;
    SetSoapLimits(limits);
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));

    std::ifstream log("vmd.log");
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    {
        // The client's socket takes the last descriptor allowed; the accept finds none.
        rlimit scarce = saved;
        scarce.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor()) + 1;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &scarce));
        TlsClient starved(port, TlsClient::Mode::PlainTcp);
        const bool retried =
            Eventually([&] { return CountIn(log, "soap_accept failed, retrying for verimondServer") >= 2; });
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
        ASSERT_TRUE(starved.isConnected());
        EXPECT_TRUE(retried);
    }
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
    EXPECT_EQ(0u, CountLogged(folder, 1, "FATAL: soap_accept failed"));
}

TEST_F(AcceptErrors, NetworkErrorsOfNewConnections_AreLoggedAndRetried)
{
    SoapLimits limits;
    limits.acceptRetryMilliseconds = 20;
    limits.acceptSeconds = 1;
    SetSoapLimits(limits);
    // Read once per pass of the accept loop.
    SetSoapClockSource([] { return int64_t{++clockReads}; });
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));

    size_t retries = 0;
    for (const int error : {ENETUNREACH, EHOSTUNREACH, ENETDOWN, EPROTO, EPERM, ENOMEM}) {
        nextAcceptError = error;
        TlsClient client(port);
        EXPECT_EQ(200, GetImvInfoOn(client)) << error;
        EXPECT_EQ(++retries, CountLogged(folder, 1, "soap_accept failed, retrying for verimondServer")) << error;
    }
    // Later accept time-outs are no errors.
    const int passes = clockReads.load();
    ASSERT_TRUE(Eventually([&] { return clockReads.load() >= passes + 2; }));
    EXPECT_EQ(retries, CountLogged(folder, 1, "soap_accept failed, retrying for verimondServer"));
    EXPECT_EQ(0u, CountLogged(folder, 1, "FATAL: soap_accept failed"));
}

}  // namespace
