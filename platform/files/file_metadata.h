#pragma once
// What a file the job creates takes from its source besides the permission
// bits: the access ACL (named users and groups, and the mask) and the user's
// own extended attributes (user.*). Never the set-user-id and set-group-id
// bits, file capabilities or any other system attribute.
#include <string>
#include <utility>
#include <vector>

struct KeptMetadata {
  bool known = false;     // read from a source; otherwise nothing is given or taken away
  std::string accessAcl;  // the raw system.posix_acl_access value; empty when the bits say it all
  std::vector<std::pair<std::string, std::string>> userAttributes;  // name and value
};

// Reads what the open file `descriptor` has; what cannot be read (a file
// system without ACLs or extended attributes) is left out.
KeptMetadata ReadKeptMetadata(int descriptor);

// Gives the new file `descriptor` exactly the access ACL of `metadata`, or none
// (so that no ACL inherited from the directory's default stays), unless
// `withAcl` is false, when it gets none in any case. Where the file system
// holds no ACLs the permission bits, set afterwards, say it all.
void ApplyAccessAcl(int descriptor, const KeptMetadata& metadata, bool withAcl);

// Gives it the user.* attributes, as far as its file system holds them.
void ApplyUserAttributes(int descriptor, const KeptMetadata& metadata);
