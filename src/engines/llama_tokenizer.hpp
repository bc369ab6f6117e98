#pragma once
// The tokenizer seam on llama.cpp's vocabulary, and a vocabulary loaded on
// its own from a GGUF file (weights skipped) for tools and tests.

#include "engines/tokenizer.hpp"

#include <filesystem>
#include <memory>

struct llama_model;
struct llama_vocab;

namespace quor::engines {

class LlamaTokenizer final : public Tokenizer {
public:
    // The vocabulary is not owned; it must outlive the tokenizer.
    explicit LlamaTokenizer(const llama_vocab* vocab) : vocab_(vocab) {}

    // llama_tokenize with a capacity of 64 tokens for texts under 49 bytes,
    // else bytes + 16; when that is too small, once more with exactly the
    // count llama.cpp asks for.
    std::vector<Token> tokenize(std::string_view text, bool addSpecial, bool parseSpecial) const override;
    // llama_token_to_piece into a 256-byte buffer; a longer piece is asked for
    // again with the size llama.cpp reports, so no text is lost.
    std::string tokenToPiece(Token token) const override;
    bool isEndOfGeneration(Token token) const override;

    const llama_vocab* vocab() const { return vocab_; }

private:
    const llama_vocab* vocab_;
};

class LlamaVocabulary {
public:
    // Loads only the vocabulary of a GGUF file; none when it cannot be read.
    static std::unique_ptr<LlamaVocabulary> load(const std::filesystem::path& file);
    ~LlamaVocabulary();
    LlamaVocabulary(const LlamaVocabulary&) = delete;
    LlamaVocabulary& operator=(const LlamaVocabulary&) = delete;

    const LlamaTokenizer& tokenizer() const { return tokenizer_; }

private:
    LlamaVocabulary(llama_model* model, const llama_vocab* vocab) : model_(model), tokenizer_(vocab) {}
    llama_model* model_;
    LlamaTokenizer tokenizer_;
};

}  // namespace quor::engines
