#pragma once
// The narrow seam between the prompt code and a model's vocabulary: turn
// text into tokens, a token back into its bytes, and tell an end-of-
// generation token. The engine connects it to llama.cpp (LlamaTokenizer);
// anything else that can do these three things can stand in for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor::engines {

using Token = std::int32_t;

class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    // The tokens of a text. addSpecial lets the vocabulary insert its own
    // special tokens (a leading BOS); parseSpecial reads template markers
    // written in the text ("<|im_start|>") as their special tokens instead of
    // as plain text. Empty when the text gives no token.
    virtual std::vector<Token> tokenize(std::string_view text, bool addSpecial, bool parseSpecial) const = 0;

    // The raw bytes of one token, whatever their length, with no leading
    // blank stripped and special tokens not rendered (they give ""). A piece
    // may end inside a UTF-8 sequence that the next token completes.
    virtual std::string tokenToPiece(Token token) const = 0;

    // Whether the token ends a generation (end of turn, end of text).
    virtual bool isEndOfGeneration(Token token) const = 0;
};

}  // namespace quor::engines
