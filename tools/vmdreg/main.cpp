// vmdreg: lists, reads, writes and deletes keys and values of the registry store, the one that
// VerimondServer and VmdConfig use ($VERIMOND_REGISTRY, else /var/lib/verimond/registry.db).
#include "tools/vmdreg/vmdreg_commands.h"

#include <cstdio>
#include <string>

namespace {

int Usage()
{
    fputs("usage: vmdreg list KEY\n"
          "       vmdreg get KEY NAME\n"
          "       vmdreg set KEY NAME REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY DATA\n"
          "       vmdreg delete KEY [NAME]\n"
          "KEY is a path from its root, as HKLM\\Software\\Corvane\\Verimond Server.\n"
          "A REG_DWORD is decimal or 0x-hex, REG_BINARY data is hex; delete without NAME removes the\n"
          "key with everything below it.\n",
          stderr);
    // Usage goes to standard error, and the tests expect kExitUsage to appear as exit code 2.
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    // With no arguments the command is empty and falls through to Usage. Each command is matched
    // together with its exact argument count, so extra or missing arguments also print usage.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 3)
        return ListKey(argv[2]);
    if (command == "get" && argc == 4)
        return GetValue(argv[2], argv[3]);
    if (command == "set" && argc == 6)
        return SetValue(argv[2], argv[3], argv[4], argv[5]);
    if (command == "delete" && (argc == 3 || argc == 4)) {
        // name lives until the call returns. Passing nullptr when NAME is left out, rather than an
        // empty string, keeps an explicitly empty NAME distinct from no NAME.
        const std::string name = argc == 4 ? argv[3] : "";
        return DeleteKeyOrValue(argv[2], argc == 4 ? &name : nullptr);
    }
    return Usage();
}
