#include "jobs/layer2_flows.h"

#include "cipher/block_cipher.h"
#include "cipher/design_constants.h"
#include "cipher/key_schedule.h"
#include "cipher/run_length.h"
#include "jobs/file_job.h"
#include "platform/byte_file.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/dos_errors.h"
#include "platform/io_error.h"
#include "run/run_settings.h"

namespace {

// Other free intermediate names tried when the first is taken.
constexpr int MaxAlternativeNames = 999;

// Where the file's own name begins, after the last "/".
size_t OwnNameStart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The file's own name is a ShortString; the directory part is kept whole, so
// that a long path is never cut into the name of another place.
std::string CutToShortString(std::string text) {
  const size_t limit = OwnNameStart(text) + ShortStringMaxLength;
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string NumberedName(const std::string& name, int number) {
  std::string tail(1, '.');
  tail += std::to_string(number);
  return name.substr(0, OwnNameStart(name) + ShortStringMaxLength - tail.size()) + tail;
}

// What a file the job makes takes from the job's source file.
struct SourceAccess {
  mode_t permissions;
  uid_t owner;
  gid_t group;
  KeptMetadata metadata;  // its ACL and user.* attributes
};

SourceAccess AccessOfSource() {
  SourceAccess access{FilePermissions(TheFilePair.source), CreatorsOwner, CreatorsGroup,
                      FileMetadata(TheFilePair.source)};
  FileOwnership(TheFilePair.source, access.owner, access.group);
  return access;
}

// A file the job creates from another: with that file's permission bits,
// owner and group, so a private file stays private and stays its owner's, and
// never over an existing file.
CreateOptions DerivedFileOptions(const SourceAccess& access) {
  return CreateOptions{.permissions = access.permissions,
                       .keepPermissionsExact = true,
                       .owner = access.owner,
                       .group = access.group,
                       .metadata = access.metadata,
                       .exclusive = true};
}

// An intermediate file beside the processed one: derived, and removed again
// if the run ends before it is complete, so that a failed job leaves each name
// as it stood after the last step that was done.
CreateOptions IntermediateFileOptions(const SourceAccess& permissions) {
  CreateOptions options = DerivedFileOptions(permissions);
  options.removeIfRunEnds = true;
  return options;
}

// The user's own file, cut and rewritten, keeping its permission bits.
CreateOptions RewrittenFileOptions(const SourceAccess& access) {
  return CreateOptions{
      .permissions = access.permissions, .keepPermissionsExact = true, .metadata = access.metadata, .exclusive = false};
}

// Tweaks the key where it lies in the run's settings and expands it; returns
// the character it replaced.
char TweakKey() {
  TheFilePair.bytesConsumed = 0;
  std::string& key = TheRunSettings.key;
  const char kept = key.empty() ? '\0' : key[0];
  if (!key.empty()) key[0] = static_cast<char>(TweakCharacter);  // in place: no copy of the key
  ExpandKey();  // an empty key ends the run here
  return kept;
}

void RestoreKey(char kept) {
  if (!TheRunSettings.key.empty()) TheRunSettings.key[0] = kept;
}

void EncryptPass() {
  TheFilePair.bytesConsumed = 0;
  SetupKeystreams();
  EncryptStream();
}

void DecryptPass() {
  TheFilePair.bytesConsumed = 0;
  SetupKeystreams();
  DecryptStream();
}

// Closes the target after putting it on disk: the next step removes the only
// other copy of its data.
void CloseTargetDurably() {
  SyncFile(TheFilePair.target);
  CloseFile(TheFilePair.target);
}

// The last pass of a layer-2 decryption: `from` holds the ciphertext under the
// key, which is put back and expanded; the plain result goes to the new file
// `to`, and then `from`, its only other copy, is removed.
void DecryptUnderKeyInto(const std::string& from, const std::string& to, const SourceAccess& permissions,
                         char kept) {
  OpenExisting(TheFilePair.source, from);
  Create(TheFilePair.target, to, DerivedFileOptions(permissions));
  TheFilePair.bytesConsumed = 0;
  RestoreKey(kept);
  ExpandKey();
  DecryptPass();
  CloseFile(TheFilePair.source);
  CloseTargetDurably();
  DeleteFile(TheFilePair.source);
}

}  // namespace

std::string TweakedKey(const std::string& key) {
  std::string tweaked = key;
  if (!tweaked.empty()) tweaked[0] = static_cast<char>(TweakCharacter);
  return tweaked;
}

std::string IntermediateName(const std::string& name, const std::string& suffix) {
  const size_t ownNameStart = OwnNameStart(name);
  const size_t length = name.size();
  // A "." with exactly three characters after it, inside the file's own name.
  if (length >= 4 && length - 4 >= ownNameStart && name[length - 4] == '.') {
    const size_t firstDot = name.find('.', ownNameStart);
    return CutToShortString(name.substr(0, firstDot + 1) + suffix);
  }
  return CutToShortString(name + ".enc");
}

std::string FreeIntermediateName(const std::string& name, const std::string& suffix) {
  const std::string wanted = IntermediateName(name, suffix);
  for (int number = 0; number <= MaxAlternativeNames; ++number) {
    const std::string candidate = number == 0 ? wanted : NumberedName(wanted, number);
    if (candidate != name && !NameTaken(candidate)) return candidate;
  }
  IoErrorReport(ErrorFileExists, FileLocation("create", wanted));
}

void Layer2EncryptInPlace(const std::string& name) {
  const SourceAccess permissions = AccessOfSource();
  const std::string coded = FreeIntermediateName(name, "enc");
  WriteLine("Calculating Layer 2...");
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
  RunLengthEncode(name, coded, IntermediateFileOptions(permissions));
  KeepIntermediateFile();
  // The delete of the file and the rename onto its name in one step, so that
  // the name never stands empty.
  ByteFile codedFile;
  codedFile.name = coded;
  RenameFile(codedFile, name);
  const char kept = TweakKey();
  const std::string layered = FreeIntermediateName(name, "enc");
  Create(TheFilePair.target, layered, IntermediateFileOptions(permissions));
  OpenExisting(TheFilePair.source, name);
  EncryptPass();
  CloseFile(TheFilePair.source);
  CloseTargetDurably();
  KeepIntermediateFile();
  RenameFile(TheFilePair.target, name);
  RestoreKey(kept);
}

void Layer2EncryptInteractive() {
  const std::string& input = TheRunSettings.inputName;
  const std::string& output = TheRunSettings.outputName;
  const SourceAccess permissions = AccessOfSource();
  CloseTargetDurably();  // the plain input is cut next
  CloseFile(TheFilePair.source);
  WriteLine("Calculating Layer 2...");
  RunLengthEncode(output, input, RewrittenFileOptions(permissions));
  DeleteFile(TheFilePair.target);
  const char kept = TweakKey();
  Create(TheFilePair.target, output, DerivedFileOptions(permissions));
  OpenExisting(TheFilePair.source, input);
  EncryptPass();
  CloseFile(TheFilePair.source);
  CloseTargetDurably();
  RenameFile(TheFilePair.target, input);  // replaces the coded data under the input name
  RestoreKey(kept);
  WriteLineEnd();
}

void Layer2DecryptInPlace(const std::string& name) {
  const SourceAccess permissions = AccessOfSource();
  const std::string clear = FreeIntermediateName(name, "clr");
  // The first pass changes the file into data that no command reads back, so
  // the intermediate file must be known to be creatable before it runs.
  ByteFile probe;
  Create(probe, clear, DerivedFileOptions(permissions));
  CloseFile(probe);
  DeleteFile(probe);
  const char kept = TweakKey();
  DecryptPass();
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
  WriteLine("Calculating Layer 2...");
  RunLengthDecode(name, clear, IntermediateFileOptions(permissions));
  KeepIntermediateFile();
  DeleteFile(TheFilePair.source);
  DecryptUnderKeyInto(clear, name, permissions, kept);
}

void Layer2DecryptInteractive() {
  const std::string& input = TheRunSettings.inputName;
  const std::string& output = TheRunSettings.outputName;
  const SourceAccess permissions = AccessOfSource();
  const char kept = TweakKey();
  DecryptPass();
  CloseFile(TheFilePair.source);
  CloseTargetDurably();  // the layer-2 ciphertext is cut next
  RunLengthDecode(output, input, RewrittenFileOptions(permissions));
  // The delete of the output and the rename onto its name in one step.
  RenameFile(TheFilePair.source, output);
  DecryptUnderKeyInto(output, input, permissions, kept);
}
