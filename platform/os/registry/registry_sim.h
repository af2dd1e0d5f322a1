// The simulated registry behind platform/os/registry/registry.h, as tests configure it.
//
// Paths are relative to HKEY_LOCAL_MACHINE, "\\"-separated, and compare
// without regard to letter case. One registry per machine: the local one
// (empty name) and the remote machines a test adds. Every call locks the OS
// state, so a view may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace Platform {
namespace Os {

// How a key answers a deletion.
enum class DeleteRefusal {
    None,             // deleted when it has no subkeys
    UntilAccessReset, // access denied until its access list is replaced (SetSecurityInfo)
    Always,           // access denied whatever its access list (a stuck key)
};

class RegistryTree {
public:
    explicit RegistryTree(const std::string& machine = std::string()) : machine_(machine) {}

    // Creates the key and the keys on its path. A volatile key disappears at
    // the next simulated restart (DropVolatileKeys).
    void CreateKey(const std::string& path, bool isVolatile = false);
    // Values; the key is created when missing. Strings are stored as wide
    // units with their terminator (length + 1 units).
    void SetDword(const std::string& path, const std::string& name, DWORD value);
    void SetString(const std::string& path, const std::string& name, const std::u16string& text,
                   DWORD type = 1 /* REG_SZ */);
    void SetString(const std::string& path, const std::string& name, const std::string& utf8);
    void SetMultiString(const std::string& path, const std::string& name,
                        const std::vector<std::u16string>& texts);
    void SetBinary(const std::string& path, const std::string& name,
                   const std::vector<uint8_t>& bytes);
    // Any type with exactly these bytes.
    void SetRaw(const std::string& path, const std::string& name, DWORD type,
                const std::vector<uint8_t>& bytes);

    bool KeyExists(const std::string& path) const;
    bool IsVolatile(const std::string& path) const;
    bool ValueExists(const std::string& path, const std::string& name) const;
    // False when the key or the value is missing.
    bool ReadValue(const std::string& path, const std::string& name, DWORD& type,
                   std::vector<uint8_t>& data) const;
    bool ReadDword(const std::string& path, const std::string& name, DWORD& value) const;
    // REG_SZ / REG_EXPAND_SZ text up to its first terminator.
    bool ReadString(const std::string& path, const std::string& name, std::u16string& text) const;
    // Subkey names in enumeration order.
    std::vector<std::string> SubkeyNames(const std::string& path) const;

    // Removes a key with everything below it, whatever its refusal.
    void RemoveKey(const std::string& path);
    void RemoveValue(const std::string& path, const std::string& name);

    void RefuseDeletion(const std::string& path, DeleteRefusal refusal);
    // True once the key's access list was replaced by one granting the
    // local Administrators group full control.
    bool AccessListReset(const std::string& path) const;

    // A simulated restart: every volatile key goes with its subkeys.
    void DropVolatileKeys();

    const std::string& Machine() const { return machine_; }

private:
    std::string machine_;
};

// The local machine's registry.
RegistryTree LocalRegistry();

// Adds (or keeps) a remote machine with an empty registry; names compare
// without case and without leading "\\\\". Its registry view.
RegistryTree AddRemoteMachine(const std::string& name);
bool RemoteMachineExists(const std::string& name);

// Empties every registry, forgets the remote machines and puts back the
// local machine's default keys.
void ResetRegistry();

} // namespace Os
} // namespace Platform
