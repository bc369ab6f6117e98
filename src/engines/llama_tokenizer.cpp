/*
 * Adapts the Tokenizer interface to llama.cpp's vocabulary calls. tokenize and tokenToPiece each
 * make a first call into a guessed buffer; when llama.cpp answers with a negative size, they retry
 * once with exactly that size. LlamaVocabulary::load initializes the llama backend once per
 * process and loads a model with vocab_only set. It then hands out a LlamaTokenizer that points
 * into that model's vocabulary, which stays valid until the LlamaVocabulary is destroyed.
 */
#include "engines/llama_tokenizer.hpp"

#include <llama.h>

#include <climits>
#include <mutex>

namespace quor::engines {

std::vector<Token> LlamaTokenizer::tokenize(std::string_view text, bool addSpecial, bool parseSpecial) const {
    // The bound keeps length + 16 inside int32. A null vocabulary or a longer text yields no
    // tokens.
    if (!vocab_ || text.size() > static_cast<std::size_t>(INT32_MAX - 16)) return {};
    const auto length = static_cast<std::int32_t>(text.size());
    // Example: a 20-byte text gets 64 slots and a 100-byte text gets 116.
    std::vector<Token> tokens(length < 49 ? 64 : length + 16);
    std::int32_t count = llama_tokenize(vocab_, text.data(), length, tokens.data(),
                                        static_cast<std::int32_t>(tokens.size()), addSpecial, parseSpecial);
    if (count < 0) {
        if (count == INT32_MIN) return {};  // more tokens than an int32 can count
        // llama.cpp returns the needed count negated, so the buffer is rebuilt with exactly that
        // many slots before the second call.
        tokens.assign(static_cast<std::size_t>(-count), 0);
        count = llama_tokenize(vocab_, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                               addSpecial, parseSpecial);
        // A second shortfall, or zero tokens on the retry, both give an empty result.
        if (count < 1) return {};
    }
    tokens.resize(static_cast<std::size_t>(count));
    return tokens;
}

std::string LlamaTokenizer::tokenToPiece(Token token) const {
    if (!vocab_) return {};
    std::string piece(256, '\0');
    // A lstrip of 0 strips no leading spaces from the piece, and the retry below passes the same
    // flags.
    std::int32_t length = llama_token_to_piece(vocab_, token, piece.data(), 256, 0, false);
    if (length < 0) {
        // The piece is longer than the buffer: llama.cpp reports its size.
        piece.assign(static_cast<std::size_t>(-static_cast<std::int64_t>(length)), '\0');
        length = llama_token_to_piece(vocab_, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
    }
    // A failed retry or a piece of length 0 both come back as an empty string.
    if (length <= 0) return {};
    piece.resize(static_cast<std::size_t>(length));
    return piece;
}

bool LlamaTokenizer::isEndOfGeneration(Token token) const {
    return vocab_ && llama_vocab_is_eog(vocab_, token);
}

std::unique_ptr<LlamaVocabulary> LlamaVocabulary::load(const std::filesystem::path& file) {
    static std::once_flag backendOnce;
    // call_once runs llama_backend_init once per process, even when several threads load
    // vocabularies at the same time.
    std::call_once(backendOnce, [] { llama_backend_init(); });
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model* model = llama_model_load_from_file(file.c_str(), params);
    if (!model) return nullptr;
    // The vocab pointer comes from the model and lives as long as model_, which is freed only in
    // the destructor; copying is deleted so it is freed once.
    return std::unique_ptr<LlamaVocabulary>(new LlamaVocabulary(model, llama_model_get_vocab(model)));
}

LlamaVocabulary::~LlamaVocabulary() {
    // The vocabulary the tokenizer points into belongs to model_, so it becomes invalid here too.
    llama_model_free(model_);
}

}  // namespace quor::engines
