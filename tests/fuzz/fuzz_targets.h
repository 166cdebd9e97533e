#pragma once

#include <cstddef>
#include <cstdint>

// Each entry point takes arbitrary bytes and must neither crash nor hang on any of them. The
// fuzzers call them from libFuzzer; fuzz_replay_tests runs the kept corpus through them.
namespace korvel::fuzz {

int archiveLoad(const uint8_t *data, size_t size);
int textListImport(const uint8_t *data, size_t size);
int csvImport(const uint8_t *data, size_t size);
int jsonImport(const uint8_t *data, size_t size);
int locationDatabase(const uint8_t *data, size_t size);
int lookupReply(const uint8_t *data, size_t size);
int proxyName(const uint8_t *data, size_t size);
int poolFile(const uint8_t *data, size_t size);

} // namespace korvel::fuzz
