#pragma once
// The model files of tests that run llama.cpp for real: written once into the
// build folder's test-models/ with the qwen2 vocabulary, and reused by every
// later run and every test program of that build.

#include "test_model.hpp"

#include <filesystem>
#include <string>

namespace quor::testing {

inline std::filesystem::path buildFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// `options` with the vocabulary filled in, written to test-models/<fileName>.
inline std::filesystem::path testModel(const std::string& fileName, tools::TestModelOptions options) {
    options.vocabFile = std::string(QUOR_LLAMA_VOCAB_DIR) + "/ggml-vocab-qwen2.gguf";
    return tools::ensureTestModel(buildFolder() / "test-models" / fileName, options);
}

// A model of `kind` with the writer's other defaults.
inline std::filesystem::path testModel(const std::string& fileName, tools::TestModelOptions::Kind kind) {
    tools::TestModelOptions options;
    options.kind = kind;
    return testModel(fileName, options);
}

}  // namespace quor::testing
