#include "jobs/layer2_flows.h"

#include "cipher/block_cipher.h"
#include "cipher/design_constants.h"
#include "cipher/key_schedule.h"
#include "cipher/layer2_stream.h"
#include "platform/files/byte_file.h"
#include "platform/files/directory.h"
#include "platform/files/name_replacement.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "platform/process/signals.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/hidden_names.h"
#include "run/in_place_pass.h"
#include "run/run_settings.h"

namespace {

// Other free intermediate names tried when the first is taken.
constexpr int MaxAlternativeNames = 999;
// Free names tried in turn for the result at its naming, when files keep
// being saved under the one chosen just before.
constexpr int MaxNamings = 3;

Layer2Notes notes;

// What a file the job makes takes from the job's source file.
struct SourceAccess {
  OwnerAndMode ownerAndMode;
  KeptMetadata metadata;  // its ACL and user.* attributes
};

SourceAccess AccessOfSource() {
  return SourceAccess{FileOwnerAndMode(TheFilePair.source), FileMetadata(TheFilePair.source)};
}

// A file the job creates from another: with that file's permission bits,
// owner and group, so a private file stays private and stays its owner's, and
// never over an existing file.
CreateOptions DerivedFileOptions(const SourceAccess& access) {
  return CreateOptions{.permissions = access.ownerAndMode.permissions,
                       .keepPermissionsExact = true,
                       .owner = access.ownerAndMode.owner,
                       .group = access.ownerAndMode.group,
                       .metadata = access.metadata,
                       .exclusive = true};
}

// The new file that a layer-2 job writes its result into: derived, and
// removed again if the run ends before it has replaced the file, so that a
// failed job leaves the file exactly as it was. On the command line it has no
// name until it is complete, so that not even kill -9 leaves it behind.
CreateOptions ResultFileOptions(const SourceAccess& access, bool unnamed) {
  CreateOptions options = DerivedFileOptions(access);
  options.removeIfRunEnds = true;
  options.unnamed = unnamed;
  return options;
}

// Tweaks the key where it lies in the run's settings and expands it; returns
// the character it replaced.
char TweakKey() {
  std::string& key = TheRunSettings.key;
  const char kept = key.empty() ? '\0' : key[0];
  if (!key.empty()) key[0] = static_cast<char>(TweakCharacter);  // in place: no copy of the key
  ExpandKey();                                                   // an empty key ends the run here
  return kept;
}

void RestoreKey(char kept) {
  if (!TheRunSettings.key.empty()) TheRunSettings.key[0] = kept;
}

// The generators of both passes, seeded before either runs: encryption runs
// under the key and then the tweaked key, decryption the other way round.
// The key is put back at once; an encryption leaves the tweaked key's
// expansion behind, a decryption the key's.
Layer2Stream SeededStream(CipherMode mode) {
  Layer2Stream stream;
  stream.mode = mode;
  if (mode == CipherMode::Encrypt) {
    SetupKeystreams();
    stream.firstBank = TheKeystreamBank;
    const char kept = TweakKey();
    SetupKeystreams();
    stream.lastBank = TheKeystreamBank;
    RestoreKey(kept);
  } else {
    RestoreKey(TweakKey());
    SetupKeystreams();
    stream.firstBank = TheKeystreamBank;
    ExpandKey();
    SetupKeystreams();
    stream.lastBank = TheKeystreamBank;
  }
  return stream;
}

// Until the result takes the name, a failure leaves the file as it was: its
// report says so, and what layer 2 needs that a pass in place does not.
void NoteFileUntouchedOnFailure(const std::string& name) {
  SetIoErrorAfterword("Layer 2 left \"" + ReportedName(name) +
                      "\" as it was; it needs room for a second copy of the file while it runs.");
}

// Gives a result made without a name the name chosen for it, or when a file
// was saved under that one since, the next free intermediate name of
// `replaced`; `suffix` as for IntermediateName. A failure leaves the file as
// it was, the result gone with the run.
void NameResult(const std::string& replaced, const std::string& suffix) {
  ByteFile& result = TheFilePair.target;
  for (int naming = 1;; ++naming) {
    const int error = TryNameNewFile(result);
    if (error == 0) return;
    if (error != ErrorFileExists || naming == MaxNamings) IoErrorReport(error, FileLocation("create", result.name));
    result.name = FreeIntermediateName(replaced, suffix);
  }
}

// Runs the streamed layer from TheFilePair's source into the new file open as
// its target, puts the result on disk and renames it over `replaced`, while
// that name still leads to the source. A refused decryption, a source that
// changed its length and a name that leads elsewhere end the run before
// anything is replaced; the new file goes with it. A result without a name
// takes one (see NameResult) only when it is complete and on disk, right
// before the exchange that puts it in place.
void StreamAndReplace(Layer2Stream& stream, const std::string& replaced, const std::string& suffix) {
  TheFilePair.bytesConsumed = 0;
  const int64_t sizeAtStart = FileSize(TheFilePair.source);
  const Layer2Outcome outcome = StreamLayer2(stream);
  WipeMemory(&stream, sizeof stream);
  if (outcome == Layer2Outcome::Refused) {
    CloseQuietly(TheFilePair.target);
    CloseQuietly(TheFilePair.source);
    EndRunWithReport(ExitLayer2DoesNotFit, "The key or the layer 2 answer does not fit \"" +
                                               EscapedForReport(ReportedName(replaced)) +
                                               "\"; the file is left as it was.");
  }
  // Bytes added to the file meanwhile are not in the result, and bytes cut
  // off were never read: such a result must not take the file's place.
  const int64_t sizeNow = CurrentFileSize(TheFilePair.source);
  EndRunIfShorter(TheFilePair.source, std::min(sizeNow, TheFilePair.bytesConsumed), sizeAtStart);
  if (sizeNow > TheFilePair.bytesConsumed) EndRunAsFileGrew(TheFilePair.source, TheFilePair.bytesConsumed);
  SyncFile(TheFilePair.target);
  // Noted complete before it takes the name: its inode stays the same
  // through the naming and the exchange.
  if (notes.resultReady) notes.resultReady(TheFilePair.target.descriptor);
  // Closed without a name, the result would be gone: it stays open until it is in place.
  if (!TheFilePair.target.unnamed) CloseFile(TheFilePair.target);
  // From the naming to the end of the exchange no end signal comes between.
  HoldEndSignals();
  NameResult(replaced, suffix);
  // One step: the name holds the old file or the whole result, never less,
  // and a file saved under it meanwhile is never replaced.
  SetIoErrorAfterword("");  // the replacement's reports say what they leave
  ReplaceOriginalByResult(TheFilePair.target, TheFilePair.source, replaced);
  ReleaseEndSignals();
  CloseFile(TheFilePair.target);
  CloseFile(TheFilePair.source);
}

// Command line: the result goes to a free intermediate name beside the file.
// The second handle on the file is not needed.
void Layer2InPlace(CipherMode mode, const std::string& name) {
  NoteFileUntouchedOnFailure(name);
  const SourceAccess access = AccessOfSource();
  CloseFile(TheFilePair.target);
  const std::string suffix = mode == CipherMode::Encrypt ? "enc" : "clr";
  Create(TheFilePair.target, FreeIntermediateName(name, suffix), ResultFileOptions(access, true));
  Layer2Stream stream = SeededStream(mode);
  StreamAndReplace(stream, name, suffix);
}

// Interactive: the result goes to the dialog's output file, made again with
// the input's permission bits, owner and group, and then takes the input's name.
void Layer2Interactive(CipherMode mode) {
  const std::string& input = TheRunSettings.inputName;
  NoteFileUntouchedOnFailure(input);
  const SourceAccess access = AccessOfSource();
  CloseFile(TheFilePair.target);
  DeleteFile(TheFilePair.target);
  Create(TheFilePair.target, TheRunSettings.outputName, ResultFileOptions(access, false));
  Layer2Stream stream = SeededStream(mode);
  stream.codingLine = mode == CipherMode::Encrypt;
  StreamAndReplace(stream, input, "");
}

}  // namespace

std::string TweakedKey(const std::string& key) {
  std::string tweaked = key;
  if (!tweaked.empty()) tweaked[0] = static_cast<char>(TweakCharacter);
  return tweaked;
}

std::string FreeIntermediateName(const std::string& name, const std::string& suffix) {
  const std::string wanted = IntermediateName(name, suffix);
  for (int number = 0; number <= MaxAlternativeNames; ++number) {
    const std::string candidate = number == 0 ? wanted : NumberedIntermediateName(wanted, number);
    if (candidate != name && !NameTaken(candidate)) return candidate;
  }
  IoErrorReport(ErrorFileExists, FileLocation("create", wanted));
}

void Layer2EncryptInPlace(const std::string& name) { Layer2InPlace(CipherMode::Encrypt, name); }

void Layer2DecryptInPlace(const std::string& name) { Layer2InPlace(CipherMode::Decrypt, name); }

void Layer2EncryptInteractive() {
  Layer2Interactive(CipherMode::Encrypt);
  WriteLineEnd();
}

void Layer2DecryptInteractive() { Layer2Interactive(CipherMode::Decrypt); }

void SetLayer2Notes(const Layer2Notes& given) { notes = given; }
