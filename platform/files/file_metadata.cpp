#include "platform/files/file_metadata.h"

#include <string_view>

#include "platform/files/file_system.h"

namespace {

constexpr const char* AccessAclName = "system.posix_acl_access";
constexpr std::string_view UserPrefix = "user.";

// The value of attribute `name`; false when it has none or it cannot be read.
bool ReadAttribute(int descriptor, const char* name, std::string& value) {
  return Files().getAttribute(descriptor, name, value) == 0;
}

// None when they cannot be read.
std::vector<std::string> AttributeNames(int descriptor) {
  std::vector<std::string> names;
  if (Files().listAttributes(descriptor, names) != 0) return {};
  return names;
}

}  // namespace

KeptMetadata ReadKeptMetadata(int descriptor) {
  KeptMetadata metadata;
  // Set even when nothing could be read: it tells that a source was looked at.
  metadata.known = true;
  ReadAttribute(descriptor, AccessAclName, metadata.accessAcl);
  for (const std::string& name : AttributeNames(descriptor)) {
    if (name.compare(0, UserPrefix.size(), UserPrefix) != 0) continue;
    std::string value;
    if (ReadAttribute(descriptor, name.c_str(), value)) metadata.userAttributes.emplace_back(name, std::move(value));
  }
  return metadata;
}

void ApplyAccessAcl(int descriptor, const KeptMetadata& metadata, bool withAcl) {
  if (withAcl && !metadata.accessAcl.empty() &&
      Files().setAttribute(descriptor, AccessAclName, metadata.accessAcl) == 0) {
    return;
  }
  // Fails harmlessly where there is no ACL or no ACL support.
  Files().removeAttribute(descriptor, AccessAclName);
}

void ApplyUserAttributes(int descriptor, const KeptMetadata& metadata) {
  for (const auto& [name, value] : metadata.userAttributes) Files().setAttribute(descriptor, name.c_str(), value);
}
