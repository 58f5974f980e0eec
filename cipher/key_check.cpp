#include "cipher/key_check.h"

#include <cstring>
#include <memory>
#include <string>

#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "cipher/work_crew.h"
#include "platform/process/process.h"
#include "run/screens.h"

namespace {

// The salt on its way through the pass, and what the pass makes of it.
struct SaltStream {
  const KeyCheckSalt* bytes = nullptr;
  KeyCheckSalt out{};
  size_t read = 0;
  size_t written = 0;
};

int64_t SaltAhead(void* context, int64_t) {
  const auto& salt = *static_cast<SaltStream*>(context);
  return static_cast<int64_t>(salt.bytes->size() - salt.read);
}

void ReadSalt(void* context, uint8_t* data, size_t count) {
  auto& salt = *static_cast<SaltStream*>(context);
  std::memcpy(data, salt.bytes->data() + salt.read, count);
  salt.read += count;
}

void WriteSalt(void* context, const uint8_t* data, size_t count) {
  auto& salt = *static_cast<SaltStream*>(context);
  std::memcpy(salt.out.data() + salt.written, data, count);
  salt.written += count;
}

}  // namespace

KeyCheck ComputeKeyCheck(std::string_view key, const KeyCheckSalt& salt) {
  std::string variant(key);
  for (char& c : variant) c = static_cast<char>(c ^ 0x5a);
  ExpandedKey expanded{};
  const bool expandedOne = ExpandKeyFrom(variant, expanded);
  WipeText(variant);
  if (!expandedOne) ExitProgram();
  KeystreamBank bank{};
  SeedKeystreams(expanded, bank);
  WipeMemory(expanded.data(), expanded.size());
  SaltStream stream;
  stream.bytes = &salt;
  {
    auto pass = std::make_unique<ChunkedPass>();
    WorkCrew crew;
    StartCrew(crew, 0);
    BeginPass(*pass, CipherMode::Encrypt, DefaultPassLayout(KeyCheckSaltBytes), bank,
              PassSource{&stream, SaltAhead, ReadSalt}, PassSink{&stream, WriteSalt}, crew);
    while (StepPass(*pass)) {
    }
  }
  WipeMemory(bank.data(), sizeof bank);
  KeyCheck check;
  std::memcpy(check.data(), stream.out.data(), check.size());
  WipeMemory(stream.out.data(), stream.out.size());
  return check;
}
