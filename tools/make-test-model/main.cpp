// make-test-model: writes a GGUF model with seeded random weights and a real
// vocabulary, for tests and benchmarks (see test_model.hpp for the kinds).
//
//   make-test-model [--kind tiny|reply|benchmark|quantised] [--reply TEXT] [--no-end]
//                   [--seed N] [--vocab FILE] OUT.gguf

#include "test_model.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Exit code 2 marks bad arguments, which keeps it apart from 1, the code for a failed write.
int usage() {
    std::fprintf(stderr,
                 "usage: make-test-model [--kind tiny|reply|benchmark|quantised] [--reply TEXT] [--no-end] [--seed N] "
                 "[--vocab FILE] OUT.gguf\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    quor::tools::TestModelOptions options;
    // The default vocabulary path is built from a directory fixed when the program is built;
    // --vocab replaces it.
    options.vocabFile = std::string(QUOR_LLAMA_VOCAB_DIR) + "/ggml-vocab-qwen2.gguf";
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i, and returns null when the flag is last. Each
        // option turns that null into the usage message.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--kind") {
            const char* v = value();
            if (!v) return usage();
            const std::string kind = v;
            if (kind == "tiny") options.kind = quor::tools::TestModelOptions::Kind::tiny;
            else if (kind == "reply") options.kind = quor::tools::TestModelOptions::Kind::reply;
            else if (kind == "benchmark") options.kind = quor::tools::TestModelOptions::Kind::benchmark;
            else if (kind == "quantised") options.kind = quor::tools::TestModelOptions::Kind::quantised;
            else return usage();
        } else if (arg == "--reply") {
            const char* v = value();
            if (!v) return usage();
            options.reply = v;
            // --reply also sets the kind, so the kind given last on the command line wins.
            options.kind = quor::tools::TestModelOptions::Kind::reply;
        } else if (arg == "--no-end") {
            options.endAfterReply = false;
        } else if (arg == "--seed") {
            const char* v = value();
            if (!v) return usage();
            // Parsing stops at the first non-digit, so a value with no leading digits gives seed
            // 0.
            options.seed = std::strtoull(v, nullptr, 10);
        } else if (arg == "--vocab") {
            const char* v = value();
            if (!v) return usage();
            options.vocabFile = v;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            // If several plain arguments are given, the last one becomes the output path.
            out = arg;
        }
    }
    if (out.empty()) return usage();
    std::string error;
    // A failed write prints the error message and exits with 1.
    if (!quor::tools::writeTestModel(out, options, &error)) {
        std::fprintf(stderr, "make-test-model: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
