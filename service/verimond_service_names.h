// The name under which the server is installed, registered and named in its console texts.
#pragma once

constexpr const char* kVerimondServiceName = "Corvane Verimond Server";
constexpr const char* kVerimondServiceDescription =
    "Manages Verimond for the Corvane's Trusted Network Connect (TNC) implementation";
