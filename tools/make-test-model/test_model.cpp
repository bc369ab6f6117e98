/*
 * Builds a qwen3-shaped GGUF model file from seeded random weights, with the tokenizer taken from
 * a separate vocabulary GGUF. writeTestModel picks a Shape for the kind, copies only the
 * vocabulary file's tokenizer keys, and adds the architecture metadata. It then calls
 * buildTensors, which draws each tensor's values from a generator seeded by its name and encodes
 * them to F32 or a quantised type. For the reply kind, buildTensors first tokenises the reply and
 * shapes the embedding and output matrices so that each reply token selects the next one.
 * ensureTestModel writes only when the target is absent, through a per-process temporary file that
 * it renames into place.
 */
#include "test_model.hpp"

#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quor::tools {

namespace {

constexpr llama_token kImEnd = 151645;  // <|im_end|> of the qwen2 vocabulary

// The kinds whose large matrices are quantised Q4_K_M.
bool isQuantised(TestModelOptions::Kind kind) {
    return kind == TestModelOptions::Kind::benchmark || kind == TestModelOptions::Kind::quantised;
}

// Defaults are the shape of the tiny and reply kinds; writeTestModel replaces them for benchmark
// and quantised.
struct Shape {
    int embd = 64;
    int layers = 2;
    int heads = 4;
    int headsKV = 2;
    int headDim = 16;
    int ff = 128;
    bool tiedOutput = false;
};

// One tensor ready for the file: data holds the encoded bytes, F32 values or quantised blocks,
// laid out row by row.
struct Tensor {
    std::string name;
    ggml_type type = GGML_TYPE_F32;
    std::int64_t ne0 = 0;  // row length
    std::int64_t ne1 = 1;  // rows
    std::vector<std::uint8_t> data;
};

std::uint64_t fnv1a(const std::string& text, std::uint64_t seed) {
    // FNV-1a over the name's bytes; the seed is xored into the offset basis, so one name drawn
    // with two seeds starts two different streams.
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Uniform values in [-scale, scale], seeded by the tensor's name; the engine
// is fully specified, so every build draws the same numbers.
std::vector<float> uniform(const std::string& name, std::uint64_t seed, std::size_t n, float scale) {
    std::mt19937_64 rng(fnv1a(name, seed));
    std::vector<float> v(n);
    for (auto& x : v) {
        // The top 53 bits of the 64-bit draw divided by 2^53 give a double in [0, 1), which is
        // then mapped to [-scale, scale).
        const double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;  // [0, 1)
        x = static_cast<float>((2.0 * u - 1.0) * scale);
    }
    return v;
}

Tensor encode(std::string name, ggml_type type, std::int64_t ne0, std::int64_t ne1, const std::vector<float>& values) {
    Tensor t{std::move(name), type, ne0, ne1, {}};
    if (type == GGML_TYPE_F32) {
        t.data.resize(values.size() * sizeof(float));
        std::memcpy(t.data.data(), values.data(), t.data.size());
        return t;
    }
    // Quantised rows are stored back to back, each ggml_row_size bytes, so the buffer holds
    // exactly ne1 of them.
    const std::size_t rowSize = ggml_row_size(type, ne0);
    t.data.resize(rowSize * static_cast<std::size_t>(ne1));
    // Quantise in row chunks on a few threads; chunks are independent, so the
    // bytes do not depend on the number of threads.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // Rows are split into ceil(ne1 / threads) per thread, e.g. 151936 vocabulary rows on 8 threads
    // give 18992 each; a thread whose start passes ne1 ends the loop.
    const std::int64_t per = (ne1 + threads - 1) / threads;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        const std::int64_t start = per * i;
        const std::int64_t rows = std::min<std::int64_t>(per, ne1 - start);
        if (rows <= 0) break;
        pool.emplace_back([&, start, rows] {
            // src and dst are the bases; `start` (in elements) offsets both.
            ggml_quantize_chunk(type, values.data(), t.data.data(), start * ne0, rows, ne0, nullptr);
        });
    }
    for (auto& th : pool) th.join();
    return t;
}

std::vector<float> ones(std::size_t n) { return std::vector<float>(n, 1.0f); }

// Tokens of the reply text, with the vocabulary of the file (no specials).
std::vector<llama_token> tokenize(const std::filesystem::path& vocabFile, const std::string& text) {
    if (text.empty()) return {};
    // Installs a callback that drops every llama.cpp log message, silencing the vocabulary load
    // below.
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    auto params = llama_model_default_params();
    params.vocab_only = true;
    std::unique_ptr<llama_model, decltype(&llama_model_free)> model(
        llama_model_load_from_file(vocabFile.c_str(), params), &llama_model_free);
    if (!model) throw std::runtime_error("cannot read the vocabulary " + vocabFile.string());
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    // Room for one token per byte plus 16; a negative result from llama_tokenize is treated as
    // failure.
    std::vector<llama_token> tokens(text.size() + 16);
    const int n = llama_tokenize(vocab, text.c_str(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                 static_cast<std::int32_t>(tokens.size()), false, false);
    if (n < 0) throw std::runtime_error("cannot tokenise the reply");
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

std::vector<Tensor> buildTensors(const TestModelOptions& o, const Shape& s, std::int64_t vocabSize) {
    const bool quantised = isQuantised(o.kind);
    const bool reply = o.kind == TestModelOptions::Kind::reply;
    const std::int64_t E = s.embd, V = vocabSize, Q = s.heads * s.headDim, KV = s.headsKV * s.headDim, F = s.ff;
    std::vector<Tensor> out;

    // Quantisation of the large matrices. Tiny models keep the two vocabulary
    // matrices in Q8_0 (small file, exact enough) and the rest in F32.
    const ggml_type big = quantised ? GGML_TYPE_Q4_K : GGML_TYPE_F32;
    const ggml_type vocabType = quantised ? GGML_TYPE_Q6_K : GGML_TYPE_Q8_0;
    // Example for 28 layers: n/8 is 3 and 7n/8 is 24, so layers 0 to 2, 24 to 27 and 5, 8, 11 and
    // so on up to 23 get Q6_K. With one layer, 0 >= 0 already holds, so that layer gets Q6_K.
    const auto moreBits = [&](int layer) {  // the layers Q4_K_M keeps in Q6_K
        const int n = s.layers;
        return layer < n / 8 || layer >= 7 * n / 8 || (layer - n / 8) % 3 == 2;
    };

    std::vector<llama_token> replyTokens;
    if (reply) {
        replyTokens = tokenize(o.vocabFile, o.reply);
        std::set<llama_token> distinct(replyTokens.begin(), replyTokens.end());
        // Each reply token owns one embedding dimension and one output direction, so a repeated
        // token would need two successors.
        if (distinct.size() != replyTokens.size()) throw std::runtime_error("the reply's tokens must be distinct");
        // Dimension 0 plus one dimension per reply token must fit in the embedding: with E = 64
        // the reply can have at most 63 tokens.
        if (static_cast<std::int64_t>(replyTokens.size()) + 1 > E) throw std::runtime_error("the reply is too long");
    }

    // Token embeddings.
    {
        std::vector<float> w;
        if (reply) {
            // Dimension 0 is 1 for every token; reply token i also has a 1 in dimension 1 + i.
            w = uniform("token_embd.weight", o.seed, static_cast<std::size_t>(V * E), 0.001f);
            for (std::int64_t t = 0; t < V; ++t) w[static_cast<std::size_t>(t * E)] = 1.0f;
            for (std::size_t i = 0; i < replyTokens.size(); ++i) {
                // Row replyTokens[i], column 1 + i: token rows are E floats long.
                w[static_cast<std::size_t>(replyTokens[i] * E) + 1 + i] = 1.0f;
            }
        } else {
            w = uniform("token_embd.weight", o.seed, static_cast<std::size_t>(V * E), quantised ? 0.05f : 1.0f);
        }
        // Stored with ne0 = E and ne1 = V, one row of E values per token.
        out.push_back(encode("token_embd.weight", vocabType, E, V, w));
    }

    const float small = quantised ? 0.05f : 0.1f;
    // Scaling only the output projections of attention and the feed-forward keeps what they add to
    // the residual stream small next to the embedding's ones.
    const float residualScale = reply ? 0.05f : 1.0f;  // reply: attention and FFN cannot change the winner
    for (int l = 0; l < s.layers; ++l) {
        const std::string b = "blk." + std::to_string(l) + ".";
        const auto mat = [&](const std::string& n, std::int64_t ne0, std::int64_t ne1, ggml_type type, float scale) {
            out.push_back(encode(b + n, type, ne0, ne1, uniform(b + n, o.seed, static_cast<std::size_t>(ne0 * ne1), scale)));
        };
        // Only attn_v and ffn_down take the Q6_K layers; the other matrices stay at the big type.
        const ggml_type vType = quantised && moreBits(l) ? GGML_TYPE_Q6_K : big;
        out.push_back(encode(b + "attn_norm.weight", GGML_TYPE_F32, E, 1, ones(static_cast<std::size_t>(E))));
        mat("attn_q.weight", E, Q, big, small);
        mat("attn_k.weight", E, KV, big, small);
        mat("attn_v.weight", E, KV, vType, small);
        mat("attn_output.weight", Q, E, big, small * residualScale);
        out.push_back(encode(b + "attn_q_norm.weight", GGML_TYPE_F32, s.headDim, 1, ones(static_cast<std::size_t>(s.headDim))));
        out.push_back(encode(b + "attn_k_norm.weight", GGML_TYPE_F32, s.headDim, 1, ones(static_cast<std::size_t>(s.headDim))));
        out.push_back(encode(b + "ffn_norm.weight", GGML_TYPE_F32, E, 1, ones(static_cast<std::size_t>(E))));
        mat("ffn_gate.weight", E, F, big, small);
        mat("ffn_up.weight", E, F, big, small);
        mat("ffn_down.weight", F, E, vType, small * residualScale);
    }
    out.push_back(encode("output_norm.weight", GGML_TYPE_F32, E, 1, ones(static_cast<std::size_t>(E))));

    // With tied output there is no output.weight, and the header describes the output as tied to
    // the embeddings; only the quantised kind sets this.
    if (!s.tiedOutput) {
        std::vector<float> w;
        if (reply) {
            // After the output norm a plain token reads about 8 in dimension 0 and a
            // reply token about 5.7 in dimension 0 and in its own dimension. Dimension
            // 0 points to the reply's first token (12 logits), dimension 1 + i to the
            // token after reply token i (20 logits, 12 above the first token's 8.5).
            w = uniform("output.weight", o.seed, static_cast<std::size_t>(V * E), 0.001f);
            const auto at = [&](llama_token row, std::int64_t dim) -> float& {
                return w[static_cast<std::size_t>(row) * static_cast<std::size_t>(E) + static_cast<std::size_t>(dim)];
            };
            // An empty reply makes <|im_end|> the token favoured by dimension 0, so generation
            // ends at once.
            const llama_token first = replyTokens.empty() ? kImEnd : replyTokens.front();
            at(first, 0) = 1.5f;
            for (std::size_t i = 0; i < replyTokens.size(); ++i) {
                // The last reply token is followed by <|im_end|>, or with endAfterReply false by
                // the reply's first token, which starts the loop again.
                llama_token next = i + 1 < replyTokens.size() ? replyTokens[i + 1]
                                   : o.endAfterReply       ? kImEnd
                                                           : replyTokens.front();
                // When the successor is the reply's first token, its weight in dimension 1 + i is
                // 5.1 instead of 3.6, e.g. for a one-token reply that repeats.
                at(next, static_cast<std::int64_t>(1 + i)) = next == first ? 3.6f + 1.5f : 3.6f;
            }
        } else {
            w = uniform("output.weight", o.seed, static_cast<std::size_t>(V * E), quantised ? 0.05f : 0.5f);
        }
        out.push_back(encode("output.weight", vocabType, E, V, w));
    }
    return out;
}

}  // namespace

bool writeTestModel(const std::filesystem::path& outPath, const TestModelOptions& o, std::string* error) {
    try {
        Shape s;
        // The tiny and reply kinds keep Shape's defaults.
        if (o.kind == TestModelOptions::Kind::benchmark) {
            s = Shape{1024, 28, 16, 8, 128, 3072, false};
        } else if (o.kind == TestModelOptions::Kind::quantised) {
            // Q4_K quantises rows in blocks of 256 values: every matrix's row
            // length (embedding, query heads times their width, feed-forward)
            // is one block.
            s = Shape{256, 1, 2, 1, 128, 256, true};
        }
        // no_alloc true reads only the metadata and tensor descriptions of the vocabulary file,
        // not tensor data.
        gguf_init_params vp{true, nullptr};
        std::unique_ptr<gguf_context, decltype(&gguf_free)> vocab(gguf_init_from_file(o.vocabFile.c_str(), vp), &gguf_free);
        if (!vocab) throw std::runtime_error("cannot read " + o.vocabFile.string());
        const std::int64_t tokensKey = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
        if (tokensKey < 0) throw std::runtime_error("no vocabulary in " + o.vocabFile.string());
        // The vocabulary size is the length of the token-string array, and it sets the row count
        // of both vocabulary matrices.
        const auto vocabSize = static_cast<std::int64_t>(gguf_get_arr_n(vocab.get(), tokensKey));

        std::unique_ptr<gguf_context, decltype(&gguf_free)> g(gguf_init_empty(), &gguf_free);
        // Every tokenizer key of the vocabulary file, then the model's own.
        gguf_set_kv(g.get(), vocab.get());
        // Walking from the last key down means removing a key never shifts the indices still to be
        // visited.
        for (std::int64_t i = gguf_get_n_kv(g.get()) - 1; i >= 0; --i) {
            const std::string key = gguf_get_key(g.get(), i);
            if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(g.get(), key.c_str());
        }
        gguf_set_val_str(g.get(), "general.architecture", "qwen3");
        gguf_set_val_str(g.get(), "general.name", "quor-test-model");
        gguf_set_val_u32(g.get(), "qwen3.context_length", 40960);
        gguf_set_val_u32(g.get(), "qwen3.embedding_length", static_cast<std::uint32_t>(s.embd));
        gguf_set_val_u32(g.get(), "qwen3.block_count", static_cast<std::uint32_t>(s.layers));
        gguf_set_val_u32(g.get(), "qwen3.feed_forward_length", static_cast<std::uint32_t>(s.ff));
        gguf_set_val_u32(g.get(), "qwen3.attention.head_count", static_cast<std::uint32_t>(s.heads));
        gguf_set_val_u32(g.get(), "qwen3.attention.head_count_kv", static_cast<std::uint32_t>(s.headsKV));
        gguf_set_val_u32(g.get(), "qwen3.attention.key_length", static_cast<std::uint32_t>(s.headDim));
        gguf_set_val_u32(g.get(), "qwen3.attention.value_length", static_cast<std::uint32_t>(s.headDim));
        gguf_set_val_u32(g.get(), "qwen3.rope.dimension_count", static_cast<std::uint32_t>(s.headDim));
        gguf_set_val_f32(g.get(), "qwen3.rope.freq_base", 1e6f);
        gguf_set_val_f32(g.get(), "qwen3.attention.layer_norm_rms_epsilon", 1e-6f);
        const llama_ftype fileType = isQuantised(o.kind) ? LLAMA_FTYPE_MOSTLY_Q4_K_M : LLAMA_FTYPE_ALL_F32;
        gguf_set_val_u32(g.get(), "general.file_type", static_cast<std::uint32_t>(fileType));

        const auto tensors = buildTensors(o, s, vocabSize);
        // no_alloc true: these ggml tensors carry only type, shape and name; the bytes come from
        // tensors, which must stay alive until gguf_write_to_file has run.
        ggml_init_params mp{ggml_tensor_overhead() * (tensors.size() + 8), nullptr, true};
        std::unique_ptr<ggml_context, decltype(&ggml_free)> meta(ggml_init(mp), &ggml_free);
        for (const auto& t : tensors) {
            // F32 single-row tensors (the norm weights) are written 1-D; every other tensor is 2-D
            // with ne0 as the row length.
            ggml_tensor* gt = t.ne1 == 1 && t.type == GGML_TYPE_F32
                                  ? ggml_new_tensor_1d(meta.get(), t.type, t.ne0)
                                  : ggml_new_tensor_2d(meta.get(), t.type, t.ne0, t.ne1);
            ggml_set_name(gt, t.name.c_str());
            gguf_add_tensor(g.get(), gt);
            gguf_set_tensor_data(g.get(), t.name.c_str(), t.data.data());
        }
        std::error_code ec;
        // A failure to create the folder is ignored here and surfaces as the write failing below.
        if (outPath.has_parent_path()) std::filesystem::create_directories(outPath.parent_path(), ec);
        if (!gguf_write_to_file(g.get(), outPath.c_str(), false)) throw std::runtime_error("cannot write " + outPath.string());
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

std::filesystem::path ensureTestModel(const std::filesystem::path& out, const TestModelOptions& options) {
    std::error_code ec;
    // An error while checking leaves exists false, so the model is written.
    if (std::filesystem::exists(out, ec)) return out;
    auto temp = out;
    // The process id in the name keeps two processes that race to build the same file from writing
    // into one temporary file.
    temp += ".tmp-" + std::to_string(::getpid());
    std::string error;
    if (!writeTestModel(temp, options, &error)) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("make-test-model: " + error);
    }
    // The rename replaces out in one step, so a reader sees either no file or the whole file.
    std::filesystem::rename(temp, out, ec);
    if (ec) throw std::runtime_error("make-test-model: cannot move the model into place: " + ec.message());
    return out;
}

}  // namespace quor::tools
