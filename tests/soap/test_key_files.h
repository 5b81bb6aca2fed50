// The key files of the TLS tests, made once per test program with the openssl command in a
// temporary folder that is removed at exit.
#pragma once

#include <string>

constexpr const char* kPemPassword = "pem-secret";
constexpr const char* kP12Password = "p12-secret";

// Path of a file the script made ("server.p12", "server_chain.pem", ...).
std::string testKeyFile(const std::string& name);
