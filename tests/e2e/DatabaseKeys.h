// The keys a test tool signs and checks with: this device's own, and every
// device's public key as its database has them when the tool starts.
#pragma once

#include <map>
#include <string>

#include "ctl/CtlClient.h"
#include "device/Device.h"
#include "protocol/KeyStore.h"
#include "protocol/SslUtils.h"

namespace morvex::e2e {

class DatabaseKeys final : public protocol::IKeyManager {
 public:
  DatabaseKeys(const std::string& metadir, const ctl::LocalIdentity& self) : privateKey_(self.privateKey) {
    std::string error;
    if (ctl::OpenLocalDatabase(metadir, error)) {
      for (const device::CDevice& row : device::CDevice::LoadAll()) {
        keys_[row.uuid] = protocol::ssl::PemToDerPublic(row.pubkey);
      }
    }
    keys_[self.uuid] = self.publicKey;
  }
  std::string GetPrivateKey() override { return privateKey_; }
  std::string GetPublicKey(const std::string& uuid, bool) override {
    const auto found = keys_.find(uuid);
    return found == keys_.end() ? std::string() : found->second;
  }

 private:
  std::string privateKey_;
  std::map<std::string, std::string> keys_;
};

}  // namespace morvex::e2e
