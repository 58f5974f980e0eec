/*
 * Copies the access ACL and the user.* extended attributes of an open source file into a
 * KeptMetadata record, and from such a record onto another open file. Files are reached by
 * descriptor alone, so a rename meanwhile makes no difference. What the file system refuses is
 * dropped, and the caller gets no error for it.
 */
#include "platform/files/file_metadata.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

namespace {

constexpr const char* AccessAclName = "system.posix_acl_access";
constexpr std::string_view UserPrefix = "user.";

// The value of attribute `name`, or nothing when it has none or it cannot be read.
bool ReadAttribute(int descriptor, const char* name, std::string& value) {
  // The first call asks for the size, the second fetches the value. If the value grew in between,
  // the size is asked for again.
  for (;;) {
    const ssize_t size = ::fgetxattr(descriptor, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = ::fgetxattr(descriptor, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between
  }
}

std::vector<std::string> AttributeNames(int descriptor) {
  std::string list;
  for (;;) {
    const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
    if (size <= 0) return {};
    list.resize(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(descriptor, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};
  }
  std::vector<std::string> names;
  // Each name ends with a zero byte: "user.a" and "user.bc" fill 15 bytes, so start goes 0, 7, 15
  // and the loop ends.
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    names.push_back(list.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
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
  // A refused ACL falls through to the removal below, as an empty one does.
  if (withAcl && !metadata.accessAcl.empty() &&
      ::fsetxattr(descriptor, AccessAclName, metadata.accessAcl.data(), metadata.accessAcl.size(), 0) == 0) {
    return;
  }
  // Fails harmlessly where there is no ACL or no ACL support.
  ::fremovexattr(descriptor, AccessAclName);
}

void ApplyUserAttributes(int descriptor, const KeptMetadata& metadata) {
  for (const auto& [name, value] : metadata.userAttributes) {
    ::fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0);
  }
}
