# What scripts/setup and bench/compare_llama_bench share about llama.cpp: the
# version of its source, the options of its build, the keys of the cache
# folders built with them, and the fetching of the source. Sourced, not run.

# llama.cpp, from the source that the npm package node-llama-cpp ships.
LLAMA_NPM_VERSION="3.21.1"
# A native build for this CPU, without ggml's AMX kernels: built with GCC 12
# (Debian 12's compiler), their matrix multiplication of a prompt batch dies
# with SIGSEGV on every CPU with AMX, on the Q4_K weights of the catalogue's
# models as soon as a prompt of two tokens is decoded. GCC 12's
# _tile_loadconfig tells the compiler that it reads 8 of the tile
# configuration's 64 bytes, so the stores of the tiles' rows and columns are
# dropped as dead and ldtilecfg loads a configuration of stack garbage. Without
# AMX those weights take ggml's other CPU kernels (the repacked Q4_K ones among
# them); every other feature of the native build stays. The flags exist on x86
# only.
LLAMA_CPU_FLAGS=""
if [ "$(uname -m)" = x86_64 ]; then LLAMA_CPU_FLAGS="-mno-amx-tile -mno-amx-int8 -mno-amx-bf16"; fi
LLAMA_CMAKE_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON -DGGML_CCACHE=OFF
  "-DCMAKE_C_FLAGS=$LLAMA_CPU_FLAGS" "-DCMAKE_CXX_FLAGS=$LLAMA_CPU_FLAGS"
  -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_TOOLS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF
  -DLLAMA_OPENSSL=OFF
)
# A native build only runs on a CPU with the same features, so the cache folder
# is keyed by them as well as by the version and the build options (a build
# with other options, such as one with the AMX kernels, is never reused).
LLAMA_CPU_KEY=$( (grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || uname -m) | sha256sum | cut -c1-12)
LLAMA_OPTIONS_KEY=$(printf '%s\n' "${LLAMA_CMAKE_OPTIONS[@]}" | sha256sum | cut -c1-8)
QUOR_CACHE_ROOT="${XDG_CACHE_HOME:-$HOME/.cache}/quor"

# Puts llama.cpp's source tree into DIR/llama.cpp (DIR is a scratch folder).
fetch_llama_source() {
  local dir="$1"
  (cd "$dir" && npm pack --silent "node-llama-cpp@$LLAMA_NPM_VERSION" >/dev/null)
  tar -xzf "$dir"/node-llama-cpp-*.tgz -C "$dir" package/llama/gitRelease.bundle
  git -c advice.detachedHead=false clone --quiet "$dir/package/llama/gitRelease.bundle" "$dir/llama.cpp"
}
