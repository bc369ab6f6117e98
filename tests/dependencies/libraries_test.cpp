// The outside libraries are linked and work: llama.cpp tokenises with a real
// vocabulary, SQLite runs a query.

#include <llama.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LlamaCpp, LoadsAVocabularyAndTokenisesASentence) {
    llama_backend_init();
    // The empty callback silences the library's own log output during the test.
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    auto params = llama_model_default_params();
    // Only the vocabulary is loaded, which is all that tokenising needs.
    params.vocab_only = true;
    const std::string path = std::string(QUOR_LLAMA_VOCAB_DIR) + "/ggml-vocab-qwen2.gguf";
    llama_model* model = llama_model_load_from_file(path.c_str(), params);
    ASSERT_NE(model, nullptr) << path;
    const llama_vocab* vocab = llama_model_get_vocab(model);
    EXPECT_EQ(llama_vocab_n_tokens(vocab), 151936);

    const std::string text = "Hello world, this is a rewrite.";
    std::vector<llama_token> tokens(64);
    // The two false arguments add no special tokens and leave special-token text unparsed, so the
    // round trip below can match the input exactly.
    const int n = llama_tokenize(vocab, text.c_str(), static_cast<int32_t>(text.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), false, false);
    ASSERT_GT(n, 3);
    // Fewer tokens than bytes shows that characters were merged into larger pieces rather than
    // split one per byte.
    ASSERT_LT(n, static_cast<int>(text.size()));
    std::string back;
    for (int i = 0; i < n; ++i) {
        char piece[64];
        // Each token is turned back into its text with no left-strip and no special rendering, and
        // the joined pieces must give back the sentence.
        const int len = llama_token_to_piece(vocab, tokens[i], piece, sizeof piece, 0, false);
        ASSERT_GT(len, 0);
        back.append(piece, static_cast<size_t>(len));
    }
    EXPECT_EQ(back, text);
    llama_model_free(model);
}

TEST(Sqlite, RunsAQueryInMemory) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The length -1 reads the SQL up to its terminating null; ?1 is bound to 41 below, so the
    // single row holds 42.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 + 1", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_int(stmt, 1, 41);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 42);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

}  // namespace
