#pragma once
// GGUF models for tests and benchmarks: the qwen3 architecture with seeded
// random weights and the real qwen2 vocabulary copied from one of llama.cpp's
// vocabulary files. The same options always give a byte-identical file.
//
// Kinds:
//   tiny       two layers, embedding 64, untied output: loads in well under a
//              second; deterministic text that depends on the whole context.
//   reply      the tiny shape with weights built so that any prompt is
//              answered with the tokens of `reply`, then <|im_end|> (or, with
//              endAfterReply false, the reply again and again). An empty reply
//              ends at once.
//   benchmark  the shape of a 0.6B qwen3 model (28 layers, embedding 1024,
//              16 query and 8 key-value heads of 128, feed-forward 3072),
//              quantised Q4_K_M, for speed measurements.
//   quantised  the smallest shape whose matrices take Q4_K (one layer,
//              embedding and feed-forward 256, 2 query heads and 1 key-value
//              head of 128, output tied to the embeddings), quantised Q4_K_M
//              as the catalogue's models are: it runs llama.cpp's quantised
//              kernels, and it is written in a second or two (37 MiB, nearly
//              all of it the embeddings of the 151,936-token vocabulary).
//
// A model's family is read from its file name by the engine: a qwen3 file
// named like a gemma model ("gemma-2-...") runs with that family's template.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quor::tools {

struct TestModelOptions {
    enum class Kind { tiny, reply, benchmark, quantised };
    Kind kind = Kind::tiny;
    std::string reply;          // reply kind: the answer every prompt gets
    bool endAfterReply = true;  // reply kind: false repeats the reply forever
    std::uint64_t seed = 1;
    std::filesystem::path vocabFile;  // ggml-vocab-qwen2.gguf
};

// Writes the model to `out`. False with a reason in *error on failure.
bool writeTestModel(const std::filesystem::path& out, const TestModelOptions& options, std::string* error);

// Writes the model when `out` does not exist yet (through a temporary file
// renamed into place, so that concurrent test programs never see half a file)
// and returns `out`. Throws std::runtime_error when writing fails.
std::filesystem::path ensureTestModel(const std::filesystem::path& out, const TestModelOptions& options);

}  // namespace quor::tools
