// The system's part of secret_store.cpp: its store of remembered passwords, one implementation per
// system. Private to the platform layer.
#pragma once

#include <string>

#include "platform/secret_store.h"

namespace wf {

class CSystemSecretStore : public ISecretStore {
  public:
    // True once the store has stopped answering for the rest of the run (it hung once).
    virtual bool Gone() const { return false; }
};

// The system's store when it answers, else nullptr; asked once per probe (never when the
// environment keeps the store out). libraryName: the library to load where the store is one.
// The store is never freed: a call that timed out may still be running inside it.
CSystemSecretStore* ProbeSystemSecretStore(const std::string& libraryName);

}  // namespace wf
