#pragma once
// A scripted stand-in for llama.cpp behind the engine's inference seam. Text
// is tokenised one byte per token; each generation (the decode that follows a
// change of the memory) answers with the next scripted reply, a list of token
// texts, and then an end-of-generation token. Loads hand out fake handles and
// can be made to fail at any step. Every call is recorded in order.

#include "engines/llama_backend.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::engines::testing {

class ScriptedBackend final : public InferenceBackend {
public:
    static constexpr llama_token kEnd = 1;       // end of generation
    static constexpr llama_token kByteBase = 1000;  // token of byte b: kByteBase + b
    static constexpr llama_token kWordBase = 5000;  // scripted pieces

    // ---- Script.
    // The next generation answers with these pieces (one token each; equal
    // pieces are the same token), then kEnd.
    void addReply(const std::vector<std::string>& pieces) {
        std::lock_guard lock(mutex_);
        std::vector<llama_token> tokens;
        for (const auto& p : pieces) tokens.push_back(tokenFor(p));
        replies_.push_back(std::move(tokens));
    }
    // A reply of words: "a b c" answers "a", " b", " c".
    void addWords(const std::string& text) {
        std::vector<std::string> pieces;
        std::string current;
        for (char c : text) {
            if (c == ' ' && !current.empty()) {
                pieces.push_back(current);
                current.clear();
            }
            current += c;
        }
        if (!current.empty()) pieces.push_back(current);
        addReply(pieces);
    }
    // The prompt decode of generation `index` (0-based) returns rc.
    void failPrefill(int index, std::int32_t rc) { prefillFailures_[index] = rc; }
    // The n-th one-token decode (1-based) of generation `index` returns rc.
    void failStep(int index, int step, std::int32_t rc) { stepFailures_[{index, step}] = rc; }
    void failRemoveFromMemory(bool fail) { failRemove_ = fail; }
    // Load failures: "model", "vocab", "context", "chain" (first chain), "reply_chain".
    void failAt(std::string step) { failAt_ = std::move(step); }

    // ---- What happened.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    int decodeCount() const {
        std::lock_guard lock(mutex_);
        return decodes_;
    }
    int generations() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    // The samplers added to the n-th chain created (0 = main, 1 = reply).
    std::vector<std::string> chainSteps(std::size_t n) const {
        std::lock_guard lock(mutex_);
        return n < chains_.size() ? chains_[n] : std::vector<std::string>{};
    }
    // The prompt tokens of the last generation.
    std::vector<llama_token> lastPrompt() const {
        std::lock_guard lock(mutex_);
        return lastPrompt_;
    }

    // ---- Loading.
    void initialize() override { record("initialize"); }
    llama_model* loadModel(const std::string& path) override {
        record("load_model " + path);
        return failAt_ == "model" ? nullptr : reinterpret_cast<llama_model*>(&modelTag_);
    }
    const llama_vocab* modelVocab(llama_model*) override {
        record("vocab");
        return failAt_ == "vocab" ? nullptr : reinterpret_cast<const llama_vocab*>(&vocabTag_);
    }
    llama_context* createContext(llama_model*) override {
        record("context");
        return failAt_ == "context" ? nullptr : reinterpret_cast<llama_context*>(&contextTag_);
    }
    llama_sampler* createChain() override {
        std::lock_guard lock(mutex_);
        const bool reply = chainTags_.size() % 2 == 1;
        calls_.push_back(reply ? "reply_chain" : "chain");
        if (failAt_ == (reply ? "reply_chain" : "chain")) return nullptr;
        chainTags_.push_back(std::make_unique<int>(0));
        chains_.emplace_back();
        return reinterpret_cast<llama_sampler*>(chainTags_.back().get());
    }
    void addToChain(llama_sampler* chain, const SamplerStep& step, const llama_vocab*) override {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < chainTags_.size(); ++i) {
            if (reinterpret_cast<llama_sampler*>(chainTags_[i].get()) == chain) chains_[i].push_back(describe(step));
        }
    }
    void freeChain(llama_sampler* chain) override {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < chainTags_.size(); ++i) {
            if (reinterpret_cast<llama_sampler*>(chainTags_[i].get()) == chain) {
                calls_.push_back(i % 2 == 0 ? "free_chain" : "free_reply_chain");
            }
        }
    }
    void freeContext(llama_context*) override { record("free_context"); }
    void freeModel(llama_model*) override { record("free_model"); }

    // ---- Generation.
    const Tokenizer& tokenizer(const llama_vocab*) override { return tokenizer_; }
    bool removeFromMemory(llama_context*, std::int32_t from) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("seq_rm " + std::to_string(from));
        if (failRemove_) return false;
        memory_.resize(std::min<std::size_t>(memory_.size(), static_cast<std::size_t>(from)));
        promptPending_ = true;
        return true;
    }
    void clearMemory(llama_context*) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("clear");
        memory_.clear();
        promptPending_ = true;
    }
    std::int32_t decode(llama_context*, const llama_token* tokens, std::int32_t count) override {
        std::lock_guard lock(mutex_);
        ++decodes_;
        calls_.push_back("decode " + std::to_string(count));
        if (promptPending_) {
            promptPending_ = false;
            current_ = generation_++;
            cursor_ = 0;
            step_ = 0;
            lastPrompt_.assign(memory_.begin(), memory_.end());
            lastPrompt_.insert(lastPrompt_.end(), tokens, tokens + count);
            if (auto it = prefillFailures_.find(current_); it != prefillFailures_.end()) return it->second;
        } else {
            ++step_;
            if (auto it = stepFailures_.find({current_, step_}); it != stepFailures_.end()) return it->second;
        }
        memory_.insert(memory_.end(), tokens, tokens + count);
        return 0;
    }
    llama_token sample(llama_sampler*, llama_context*) override {
        llama_token token = kEnd;
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            count = ++samples_;
            if (current_ >= 0 && static_cast<std::size_t>(current_) < replies_.size()) {
                const auto& reply = replies_[static_cast<std::size_t>(current_)];
                if (cursor_ < reply.size()) token = reply[cursor_++];
            }
        }
        if (onSample) onSample(count);
        return token;
    }

    // Called after every sample with the number of samples so far (on the
    // generating thread, without the backend's lock).
    std::function<void(int)> onSample;
    void resetChain(llama_sampler*) override { record("reset_chain"); }
    // The script has no workers to size.
    void fitThreadsToLoad(llama_context*) override {}

private:
    // One token per byte; scripted pieces by their own tokens; kEnd ends.
    class ByteTokenizer final : public Tokenizer {
    public:
        explicit ByteTokenizer(const ScriptedBackend& owner) : owner_(owner) {}
        std::vector<Token> tokenize(std::string_view text, bool, bool) const override {
            std::vector<Token> tokens;
            for (unsigned char c : text) tokens.push_back(kByteBase + c);
            return tokens;
        }
        std::string tokenToPiece(Token token) const override {
            if (token >= kByteBase && token < kByteBase + 256) return std::string(1, static_cast<char>(token - kByteBase));
            std::lock_guard lock(owner_.mutex_);
            if (auto it = owner_.pieces_.find(token); it != owner_.pieces_.end()) return it->second;
            return {};
        }
        bool isEndOfGeneration(Token token) const override { return token == kEnd; }

    private:
        const ScriptedBackend& owner_;
    };

    llama_token tokenFor(const std::string& piece) {
        for (const auto& [token, text] : pieces_) {
            if (text == piece) return token;
        }
        const llama_token token = kWordBase + static_cast<llama_token>(pieces_.size());
        pieces_[token] = piece;
        return token;
    }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    int modelTag_ = 0, vocabTag_ = 0, contextTag_ = 0;
    std::vector<std::unique_ptr<int>> chainTags_;
    std::vector<std::vector<std::string>> chains_;
    std::string failAt_;
    bool failRemove_ = false;
    std::map<int, std::int32_t> prefillFailures_;
    std::map<std::pair<int, int>, std::int32_t> stepFailures_;
    std::map<llama_token, std::string> pieces_;
    std::vector<std::vector<llama_token>> replies_;
    std::vector<llama_token> memory_;
    std::vector<llama_token> lastPrompt_;
    std::vector<std::string> calls_;
    bool promptPending_ = true;
    int generation_ = 0;
    int current_ = -1;
    std::size_t cursor_ = 0;
    int step_ = 0;
    int decodes_ = 0;
    int samples_ = 0;
    ByteTokenizer tokenizer_{*this};
};

}  // namespace quor::engines::testing
